// Picture verbs: sheets printed by Zeziru to PDF and rendered to PNG.
#include <nlohmann/json.hpp>

#include <array>

#include "render/render.hpp"
#include "verbs/branches.hpp"

namespace verbs {
namespace {

using nlohmann::json;

json render_schematic(const Call& call) { return render::render_schematic(call.args); }

constexpr std::array kBranches = {Branch{"render_schematic", &render_schematic}};

}  // namespace

namespace families {
std::span<const Branch> render() { return kBranches; }
}  // namespace families

}  // namespace verbs
