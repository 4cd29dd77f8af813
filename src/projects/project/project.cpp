// The unsaved-edit set: one ordered set of document keys behind one mutex,
// held only for a single insert, removal or lookup. Never written to disk.
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "eda_base/text.hpp"

namespace project {
namespace {

std::mutex g_mutex;
std::set<std::string> g_unsaved;

}  // namespace

std::string normalize_document_path(std::string_view path) {
  std::string slashed(path);
  std::ranges::replace(slashed, '/', '\\');
  return eda_checks::text::to_lower(slashed);
}

void mark_unsaved_edit(std::string_view path) {
  if (path.empty()) return;
  std::string key = normalize_document_path(path);
  std::lock_guard lock(g_mutex);
  g_unsaved.insert(std::move(key));
}

void clear_unsaved_edit(std::string_view path) {
  const std::string key = normalize_document_path(path);
  std::lock_guard lock(g_mutex);
  g_unsaved.erase(key);
}

bool has_unsaved_edit(std::string_view path) {
  const std::string key = normalize_document_path(path);
  std::lock_guard lock(g_mutex);
  return g_unsaved.contains(key);
}

}  // namespace project
