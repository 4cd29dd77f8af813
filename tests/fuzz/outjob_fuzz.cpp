// libFuzzer target of the OutJob reader (the sectioned "key=value" text that
// OutJobs and project files share): any bytes, decoded as the verb decodes
// them, read into groups. Each output named in a container is one of the
// group's outputs, and each group's outputs are listed once each.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "files/inspect/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = inspect::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const nlohmann::json groups = inspect::outjob_info(text);
  if (!groups.is_array()) std::abort();
  for (const auto& group : groups) {
    std::set<std::uint64_t> indices;
    std::multiset<std::string> names;
    for (const auto& output : group["outputs"]) {
      if (!indices.insert(output["index"].get<std::uint64_t>()).second) std::abort();
      names.insert(output["name"].get<std::string>());
    }
    for (const auto& container : group["containers"]) {
      if (container["outputs"].size() > group["outputs"].size()) std::abort();
      for (const auto& name : container["outputs"]) {
        if (!names.contains(name.get<std::string>())) std::abort();
      }
    }
  }
  return 0;
}
