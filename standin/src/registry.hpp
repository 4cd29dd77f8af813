// The one shape of the stand-in's three registries (relay operations, control
// actions, agent commands): a table from a name to its handler, gathered from
// the row arrays of its families, one array in each family's file. Adding an
// operation is adding a row; a name given twice stops the program the first
// time the table is built, since that is a fault of the build, not of a caller.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

template <class Handler>
struct Row {
  std::string_view name;
  Handler handler;
};

template <class Handler>
class Registry {
 public:
  using Rows = std::span<const Row<Handler>>;

  Registry(std::initializer_list<Rows> families) {
    for (const Rows family : families) {
      for (const Row<Handler>& row : family) {
        if (!rows_.emplace(row.name, row.handler).second) {
          std::fprintf(stderr, "[standin] '%.*s' has two rows\n", static_cast<int>(row.name.size()), row.name.data());
          std::abort();
        }
      }
    }
  }

  // The handler of a name; none for a name without a row.
  Handler find(std::string_view name) const {
    const auto it = rows_.find(name);
    return it == rows_.end() ? nullptr : it->second;
  }

  // Every name, in byte order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, handler] : rows_) out.emplace_back(name);
    return out;
  }

 private:
  std::map<std::string_view, Handler, std::less<>> rows_;
};

}  // namespace standin
