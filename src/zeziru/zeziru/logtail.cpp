/*
 * Gathers new Messages panel entries and new log file lines into one journal, and reads that
 * journal back in pages. A capture loads the state, lets the panel and then each log file add
 * entries and update the state, appends the entries to the journal and last saves the state. The
 * state holds the panel's messages as last read and one byte offset per log file. Reading pages
 * does not touch the state: the caller keeps its own journal offset and passes the page's next in
 * the following call.
 */
#include "desktop/instance/instance.hpp"
#include "zeziru/zeziru/logtail.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace zeziru {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kLogFolderPrefix = "Zeziru Designer";

// The search is case-sensitive, so the caller passes text already in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [text](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// A state that is missing, does not parse or is no object becomes an empty one; the next capture
// then takes each source from its beginning and may journal entries a second time.
json read_state() {
  const auto bytes = support::read_file_bytes(log_tail_state_path());
  if (!bytes) return json::object();
  json state = eda_checks::jsonio::parse_bounded(*bytes);
  return state.is_object() ? state : json::object();
}

using support::member_or_null;

// The Messages panel entry of one message.
json message_entry(const json& message, double at) {
  // A message that is no object still gives an entry, with null fields, an empty class and so the
  // level "info".
  const auto cls = message.is_object() ? message.find("class") : message.end();
  const std::string class_text = message.is_object() && cls != message.end() && cls->is_string() ? cls->get<std::string>() : "";
  const bool object = message.is_object();
  return {{"at", at},
          {"class", class_text},
          {"document", object ? member_or_null(message, "document") : json(nullptr)},
          {"from", object ? member_or_null(message, "source") : json(nullptr)},
          {"level", classify_log_line(class_text)},
          {"source", "messages"},
          {"text", object ? member_or_null(message, "text") : json(nullptr)}};
}

// Reads the Messages panel through the agent; appends the new messages to
// `entries` and answers what happened with the panel.
std::string capture_messages(json& state, double at, std::vector<json>& entries) {
  // The agent is asked only when Zeziru runs; the second probe just picks the reason to report. On
  // this and the other early returns the stored messages stay as they were, so the next successful
  // read compares with the last one that worked.
  if (!(instance::probe_zeziru_running() && agent::agent_alive())) {
    return instance::probe_zeziru_running() ? "agent not resident" : "not running";
  }
  const json reply = agent::call_agent({agent::cmd::messages, {}, std::nullopt, agent::cmd::messages.timeout});
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  if (!reply.is_object() || data == reply.end() || !data->is_object()) return "agent did not answer";
  const auto ok = data->find("ok");
  const auto messages = data->find("messages");
  // Comparing with the JSON value true rejects a number or a text too, so only a real boolean true
  // lets the messages through.
  if (ok == data->end() || *ok != true || messages == data->end() || !messages->is_array()) return "agent did not answer";

  std::vector<std::string> previous;
  if (const auto stored = state.find("messages"); stored != state.end() && stored->is_array()) {
    for (const auto& m : *stored) {
      if (m.is_string()) previous.push_back(m.get<std::string>());
    }
  }
  std::vector<std::string> current;
  for (const auto& m : *messages) current.push_back(eda_checks::jsonio::dump(m));
  // Messages are compared by their dumped text. With 3 stored and 5 now, the first 3 unchanged, i
  // starts at 3 and two entries are added; with an unchanged panel it starts at the end and adds
  // none.
  for (std::size_t i = first_new_message(previous, current); i < messages->size(); ++i) entries.push_back(message_entry((*messages)[i], at));
  // The whole current list replaces the stored one, also after the panel was cleared, because the
  // next read has to compare with what the panel held now.
  state["messages"] = current;
  return "read";
}

// The log files of Zeziru: "*.log" directly inside each "Zeziru Designer*"
// folder of <LOCALAPPDATA>\Zeziru, in name order (the order Windows lists them).
std::vector<fs::directory_entry> log_files() {
  const char* local = std::getenv("LOCALAPPDATA");
  const fs::path root = local ? support::utf8_path(support::join_path_text(local, "Zeziru")) : fs::path("Zeziru");
  const auto sorted_entries = [](const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error on the way ends the loop
    // with what was found so far; neither throws.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
    // The directory iterator promises no order, so the sort is what makes the order of journal
    // entries repeatable.
    std::ranges::sort(out, {}, [](const fs::directory_entry& e) { return e.path().filename().native(); });
    return out;
  };
  std::vector<fs::directory_entry> files;
  for (const auto& folder : sorted_entries(root)) {
    std::error_code ec;
    if (!folder.is_directory(ec) || !support::path_text(folder.path().filename()).starts_with(kLogFolderPrefix)) continue;
    for (const auto& file : sorted_entries(folder.path())) {
      const std::string ext = eda_checks::text::ascii_lower(support::path_text(file.path().extension()));
      if (ext == ".log" && file.is_regular_file(ec)) files.push_back(file);
    }
  }
  return files;
}

// Reads the unread part of one log file into entries and moves its offset on.
void capture_file(const fs::directory_entry& file, json& offsets, double at, std::vector<json>& entries) {
  std::error_code ec;
  const std::uint64_t size = file.file_size(ec);
  // Without a size the stored offset is left alone, so a later capture goes on from the same
  // place.
  if (ec) return;
  const std::string key = support::path_text(file.path());
  std::uint64_t offset = 0;
  if (const auto it = offsets.find(key); it != offsets.end()) offset = support::uint_value(*it).value_or(0);
  if (offset > size) offset = 0;  // replaced or shortened: read it again from its start
  if (size > offset) {
    std::ifstream in(file.path(), std::ios::binary);
    // The length is fixed by the size taken above: with offset 1000 and size 1500, 500 bytes are
    // read, and what Zeziru appends meanwhile is left for the next capture.
    std::string bytes(static_cast<std::size_t>(size - offset), '\0');
    if (in && in.seekg(static_cast<std::streamoff>(offset)) &&
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      const std::string text = eda_checks::jsonio::lossy_utf8(bytes);
      const json source = file.path().has_filename() ? json(support::path_text(file.path().filename())) : json(nullptr);
      std::string_view rest = text;
      while (!rest.empty()) {
        const auto lf = rest.find('\n');
        // With no line feed left, lf is npos and substr takes the whole rest, so the last piece
        // becomes a line as well.
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        line = support::trim_unicode(line);
        // The trim comes first, so the carriage return of a Windows line end is gone and a line of
        // blanks counts as empty.
        if (line.empty() || line.starts_with("---")) continue;
        entries.push_back({{"at", at}, {"level", classify_log_line(line)}, {"source", source}, {"text", std::string(line)}});
      }
    }
  }
  offsets[key] = size;
}

void append_journal(const std::vector<json>& entries) {
  if (entries.empty()) return;
  std::ofstream out(log_tail_journal_path(), std::ios::binary | std::ios::app);
  if (!out) return;
  for (const auto& entry : entries) {
    out << eda_checks::jsonio::dump(entry) << '\n';
    out.clear();  // a failed line is ignored; the next one is tried
  }
}

// Bytes of the form 10xxxxxx continue a character: 0xA9 masked with 0xC0 gives 0x80, while a lead
// byte such as 0xC3 gives 0xC0.
bool utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

fs::path log_tail_state_path() { return support::user_data_dir() / "zeziru-log-tail.state.json"; }
fs::path log_tail_journal_path() { return support::user_data_dir() / "zeziru-log-tail.jsonl"; }

std::size_t first_new_message(const std::vector<std::string>& previous, const std::vector<std::string>& current) {
  // The size test has to come first: this form of std::equal reads as many elements from current
  // as previous has. [a, b] then [a, b, c] gives 2; [a, b] then [b, c] gives 0.
  const bool grew = previous.size() <= current.size() && std::equal(previous.begin(), previous.end(), current.begin());
  return grew ? previous.size() : 0;
}

const char* classify_log_line(std::string_view text) {
  const std::string lower = eda_checks::text::ascii_lower(text);
  // The error words are tried before the warning words, so "Warning: exception ignored" is an
  // error.
  if (contains_any(lower, {"fatal", "error", "exception", "access violation"})) return "error";
  if (contains_any(lower, {"warning", "warn"})) return "warning";
  return "info";
}

json log_tail() {
  json state = read_state();
  // One time is taken for the whole capture, so its entries share the same `at`; it is when they
  // were gathered, not when they were logged.
  const double at = support::now_unix_secs();
  std::vector<json> entries;
  const std::string panel = capture_messages(state, at, entries);

  // The offsets are written by key below, which throws on a JSON array or text, so any other value
  // is replaced by an empty object first.
  if (const auto files = state.find("files"); files == state.end() || !files->is_object()) state["files"] = json::object();
  json& offsets = state["files"];
  std::uint64_t examined = 0;
  for (const auto& file : log_files()) {
    capture_file(file, offsets, at, entries);
    ++examined;
  }
  // The journal is written before the state. If the process ends between the two, the next capture
  // reads the same parts again and repeats entries instead of losing them.
  append_journal(entries);
  {
    std::ofstream out(log_tail_state_path(), std::ios::binary | std::ios::trunc);
    if (out) out << eda_checks::jsonio::dump(state);
  }
  return {{"captured", entries.size()}, {"logFiles", examined}, {"messagesPanel", panel}};
}

JournalPage read_journal_since(std::uint64_t offset, std::uint64_t budget, bool errors_only) {
  const std::string text = support::read_file_bytes(log_tail_journal_path()).value_or(std::string());
  // An offset past the end is pulled back to the end and gives an empty page whose next is the
  // journal's size.
  std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
  // An offset no earlier reply gave may fall inside a character: move on to
  // the next character's start (every line starts at one).
  while (start < text.size() && utf8_continuation(static_cast<unsigned char>(text[start]))) ++start;
  JournalPage page{json::array(), start, false};
  std::size_t pos = start;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    if (lf == std::string::npos) break;  // a line still being written is left for next time
    const std::size_t end = lf + 1;
    // The budget counts from start and takes whole lines only. With a budget of 100 and lines of
    // 60 and 50 bytes, the first is taken, the second would end at 110, and the page stops
    // truncated with next just after the first.
    if (end - start > budget) {
      page.truncated = true;
      break;
    }
    std::string_view piece(text.data() + pos, end - pos);
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r' || piece.back() == ' ' || piece.back() == '\t')) {
      piece.remove_suffix(1);
    }
    json entry = eda_checks::jsonio::parse_bounded(piece);
    pos = end;
    // The offset moves on before the filters below, so a line that does not parse or is left out
    // as "info" is not read again by the next page.
    page.next = end;
    if (entry.is_discarded()) continue;
    if (errors_only && entry.is_object()) {
      const auto level = entry.find("level");
      // Only a level of exactly "info" is dropped: warnings, and entries without a level, still
      // pass.
      if (level != entry.end() && level->is_string() && *level == "info") continue;
    }
    page.entries.push_back(std::move(entry));
  }
  return page;
}

}  // namespace zeziru
