// What the played application's document work shares: the instance the
// agent runs in (the first running one), taken under the machine's lock and
// never across file work, the paths Zeziru takes, and the save of a document.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/model.hpp"
#include "machine.hpp"

namespace standin::commands {

// The agent's answer when no Zeziru instance runs.
nlohmann::json no_instance();

// Runs f(State&, Instance&, its index) under the lock on the agent's
// instance; none when no instance runs.
template <class F>
auto in_instance(Machine& m, F&& f)
    -> std::optional<std::invoke_result_t<F&, State&, Instance&, std::size_t>> {
  using Result = std::invoke_result_t<F&, State&, Instance&, std::size_t>;
  return m.store().with([&](State& s) -> std::optional<Result> {
    Instance* inst = desktop::first_running(s);
    if (!inst) return std::nullopt;
    return f(s, *inst, static_cast<std::size_t>(inst - s.instances.data()));
  });
}

// The same for a function that answers: the no-instance answer when none runs.
template <class F>
nlohmann::json on_instance(Machine& m, F&& f) {
  auto answer = in_instance(m, std::forward<F>(f));
  return answer ? std::move(*answer) : no_instance();
}

// Windows takes "/" and "\" alike in a path, and a drive path names the
// played disk, and so does the played Zeziru.
bool same_path(const Setup& setup, const std::string& a, const std::string& b);
// The file name at the end of a path of either kind.
std::string file_name(std::string_view path);
// The key of a saved sheet: its played-disk path, "/" separators, lower case.
std::string sheet_key(const Setup& setup, const std::string& path);
// The instance's open document a path names; its end when none.
std::vector<Document>::iterator find_document(const Setup& setup, Instance& inst, const std::string& path);
// Opens (or finds) the board document at `path`, holding `board` as read
// from the board file `file`, not dirty, and brings it to the front.
void show_board(const Setup& setup, State& s, Instance& inst, std::size_t index, const std::string& path,
                const std::filesystem::path& file, const nlohmann::json& board);

// A payload text cut at each `sep` (an empty text is one empty piece).
std::vector<std::string> split_text(std::string_view text, char sep);
// The payload's non-empty lines (a CR before each LF dropped), each cut at '|'.
std::vector<std::vector<std::string>> payload_fields(const AgentCall& call);
// A whole text as a decimal integer; none for anything else.
std::optional<std::int64_t> whole_number(std::string_view text);

// Saving a document writes its content back, which renews the file's time.
// Whether there is anything to write is read under the lock (`begin_save`:
// the answer itself when the document is not dirty), the file is rewritten
// without it, and the document is marked saved under it again (`end_save`).
struct Save {
  std::optional<nlohmann::json> answer;  // set: nothing to write
  std::size_t instance = 0;
  std::string path;
  nlohmann::json sheet;  // a sheet document's model: its saved file is written from it
  nlohmann::json library;  // a library edited in memory: its saved file is written from it
  // A board whose board file is the document's own file (one new_pcb or
  // build_board wrote): its saved file is written from the board in memory.
  nlohmann::json board;
  std::string board_file;
};
Save begin_save(std::size_t instance, const Document& doc);

// Raises a dialog and waits for it to go: the lower-cased label of the button
// pressed, none when it was closed otherwise or still open after `patience`
// (it is then closed).
std::optional<std::string> await_answer(Machine& m, const DialogSpec& box, std::chrono::milliseconds patience);
nlohmann::json end_save(Machine& m, const Save& save);

}  // namespace standin::commands
