// The Zeziru log tail: one append-only journal of JSON lines that gathers the
// messages of Zeziru's Messages panel and the lines of Zeziru's own log files,
// with a state file that remembers between captures how far each source has
// been read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zeziru {

// "zeziru-log-tail.state.json" and "zeziru-log-tail.jsonl" in the data folder
// (support::user_data_dir).
std::filesystem::path log_tail_state_path();
std::filesystem::path log_tail_journal_path();

// "error" (fatal, error, exception, access violation), "warning" (warning,
// warn) or "info", by the ASCII-lower-cased text.
const char* classify_log_line(std::string_view text);

// The index of the first new message of the Messages panel, given the texts
// it held at the last read: past them when the panel only grew since, else 0
// (the panel was cleared or changed, so every message it holds is new).
std::size_t first_new_message(const std::vector<std::string>& previous, const std::vector<std::string>& current);

// One capture: the Messages panel (only while Zeziru runs and the agent loop
// is alive, so a capture never starts the agent) and the unread lines of
// Zeziru's log files, appended to the journal. Answers {captured, logFiles,
// messagesPanel}. Never fails: every file error is skipped.
nlohmann::json log_tail();

struct JournalPage {
  nlohmann::json entries;   // the entries read, in journal order
  std::uint64_t next = 0;   // the offset just after the last line taken
  bool truncated = false;   // reading stopped at the byte budget
};
// The whole lines of the journal from `offset` on, at most `budget` bytes of
// them; with `errors_only` the entries of level "info" are read past but not
// answered. An offset inside a character moves on to the next character.
JournalPage read_journal_since(std::uint64_t offset, std::uint64_t budget, bool errors_only);

}  // namespace zeziru
