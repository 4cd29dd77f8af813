// Life-cycle operations this build does not carry yet: each answers that it is
// not available, so callers reply with a failure instead of acting.
#include <nlohmann/json.hpp>

#include "misc.hpp"

namespace misc {
nlohmann::json launch(const nlohmann::json&) {
  return {{"success", false}, {"error", "launching Zeziru is not part of this bridge build"}};
}
}  // namespace misc
