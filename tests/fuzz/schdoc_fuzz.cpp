// libFuzzer target of the saved-file readers: any bytes through the
// compound-file reader, every stream it answers through the record parser and
// the part reader, and the bytes themselves as a record stream.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/schdoc/schdoc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const schdoc::CompoundFile file = schdoc::read_compound_file(bytes);
  std::size_t total = 0;
  for (const auto& [path, stream] : file.streams) {
    total += stream.size();
    const auto records = schdoc::parse_records(stream);
    (void)schdoc::parse_components(records, {.pins = true, .params = true});
  }
  // The reader copies out at most the file (sector chains) plus its mini stream.
  if (total > 2 * size) std::abort();
  const auto records = schdoc::parse_records(bytes);
  (void)schdoc::parse_components(records, {.pins = true, .params = true});
  return 0;
}
