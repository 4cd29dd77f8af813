// The agent template's dispatch checked against the agent command table
// (src/zeziru/agent/commands.hpp), so that the two cannot drift apart: the build runs
// this check on the template (agent_compile_rows.cpp) and stops on a fault.
//
// The template's Dispatch function holds one branch a command, `Command =
// '<name>'`, and reads the request's parameters by name, `ParamOf(Lines,
// '<name>')`, there or in the routines the branch hands the request lines to
// (followed through every call that passes them on). Each row must be
// dispatched exactly once, every parameter a branch reads must be one its row
// sends, every parameter the row sends must be read, a flag must be compared
// with "1" or "0" only, and the request lines are read by name alone (a
// routine that walks them by position or reads a name it computes cannot be
// checked). A branch without a row is a fault too.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/commands.hpp"

namespace agent_rows {

namespace detail {

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with its comments ({...}, (*...*), //...) blanked out; string
// literals and line breaks stay, so positions and line numbers hold.
inline std::string without_comments(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'' && text[i] != '\n') ++i;
      ++i;  // a doubled apostrophe reads as two literals side by side
    } else if (c == '{') {
      const std::size_t end = text.find('}', i);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      blank(i, stop);
      i = stop;
    } else if (c == '(' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*)", i + 2);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      blank(i, stop);
      i = stop;
    } else {
      ++i;
    }
  }
  return out;
}

inline std::string trim(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return std::string(text.substr(a, b - a));
}

// The pieces of `text` split at `sep` outside parentheses, brackets and string literals.
inline std::vector<std::string> split_top(std::string_view text, char sep) {
  std::vector<std::string> out;
  int depth = 0;
  bool quoted = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == sep && depth == 0) {
      out.push_back(trim(text.substr(from, i - from)));
      from = i + 1;
    }
  }
  out.push_back(trim(text.substr(from)));
  return out;
}

// The end of the parenthesised text that opens at `open`, or npos.
inline std::size_t closing(std::string_view text, std::size_t open) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// A single-quoted literal without anything around it: its text.
inline std::optional<std::string> literal(std::string_view arg) {
  const std::string t = trim(arg);
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return std::nullopt;
  const std::string inner = t.substr(1, t.size() - 2);
  if (inner.find('\'') != std::string::npos) return std::nullopt;
  return inner;
}

struct Routine {
  std::string name;                 // as written
  std::vector<std::string> params;  // lower case, in order
  std::size_t start = 0;            // the header's first character
  std::size_t body = 0, end = 0;    // the text after the header up to the next routine
  int line = 0;
};

inline int line_at(std::string_view text, std::size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The routines declared at the start of a line (nested ones lie inside their
// parent's text); a forward declaration gives way to the routine itself.
inline std::map<std::string, Routine> routines(std::string_view text) {
  std::vector<Routine> found;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eol = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, eol - at);
    for (const std::string_view word : {std::string_view("function "), std::string_view("procedure ")}) {
      if (lower(line.substr(0, word.size())) != word) continue;
      Routine r;
      std::size_t i = word.size();
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t name_at = i;
      while (i < line.size() && ident_char(line[i])) ++i;
      r.name = std::string(line.substr(name_at, i - name_at));
      r.start = at;
      r.line = line_at(text, at);
      std::size_t header_end = at + i;
      while (header_end < text.size() && text[header_end] == ' ') ++header_end;
      if (header_end < text.size() && text[header_end] == '(') {
        const std::size_t close = closing(text, header_end);
        if (close != std::string_view::npos) {
          for (const std::string& group : split_top(text.substr(header_end + 1, close - header_end - 1), ';')) {
            std::string names = group.substr(0, group.find(':'));
            for (const std::string_view mode : {"var ", "const ", "out "}) {
              if (lower(names).starts_with(mode)) names = names.substr(mode.size());
            }
            for (const std::string& n : split_top(names, ',')) r.params.push_back(lower(n));
          }
          header_end = close + 1;
        }
      }
      r.body = header_end;
      found.push_back(std::move(r));
    }
    at = eol + 1;
  }
  std::map<std::string, Routine> by_name;
  for (std::size_t k = 0; k < found.size(); ++k) {
    found[k].end = k + 1 < found.size() ? found[k + 1].start : text.size();
    const std::string key = lower(found[k].name);
    const std::string_view body = text.substr(found[k].body, found[k].end - found[k].body);
    const bool forward = lower(trim(body.substr(0, body.find('\n')))).find("forward;") != std::string::npos;
    if (forward && by_name.contains(key)) continue;
    by_name[key] = found[k];
  }
  return by_name;
}

}  // namespace detail

// What the check found: one text a fault, naming the command and the line.
inline std::vector<std::string> check_dispatch(std::string_view template_text, std::span<const agent::Command> table) {
  using namespace detail;
  std::vector<std::string> faults;
  const std::string text = without_comments(template_text);
  const auto all = routines(text);
  const auto dispatch = all.find("dispatch");
  if (dispatch == all.end()) return {"the template has no Dispatch function"};
  const Routine& d = dispatch->second;
  if (d.params.size() < 2) return {"Dispatch does not take the command and the request lines"};
  const std::string command_var = d.params[0];
  const std::string lines_var = d.params[1];

  // The branches: each `Command = '<name>'` up to the next one.
  struct Branch {
    std::string name;
    std::size_t from, to;
  };
  std::vector<Branch> branches;
  const std::string_view body = std::string_view(text).substr(d.body, d.end - d.body);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!ident_char(body[i]) || (i > 0 && ident_char(body[i - 1]))) continue;
    std::size_t j = i;
    while (j < body.size() && ident_char(body[j])) ++j;
    if (lower(body.substr(i, j - i)) != command_var) {
      i = j;
      continue;
    }
    std::size_t k = j;
    while (k < body.size() && body[k] == ' ') ++k;
    if (k >= body.size() || body[k] != '=') continue;
    ++k;
    while (k < body.size() && body[k] == ' ') ++k;
    if (k >= body.size() || body[k] != '\'') continue;
    const std::size_t close = body.find('\'', k + 1);
    if (close == std::string_view::npos) break;
    if (!branches.empty()) branches.back().to = d.body + i;
    branches.push_back({std::string(body.substr(k + 1, close - k - 1)), d.body + close + 1, d.end});
    i = close;
  }

  std::map<std::string, const agent::Command*> rows;
  for (const agent::Command& row : table) rows[std::string(row.name)] = &row;
  std::map<std::string, int> seen;
  for (const Branch& b : branches) ++seen[b.name];
  for (const auto& [name, count] : seen) {
    if (!rows.contains(name)) faults.push_back("Dispatch serves '" + name + "', which no row of the command table names");
    if (count > 1) faults.push_back("Dispatch serves '" + name + "' " + std::to_string(count) + " times");
  }
  for (const agent::Command& row : table) {
    if (!seen.contains(std::string(row.name))) {
      faults.push_back("the row '" + std::string(row.name) + "' is not dispatched by the template");
    }
  }

  for (const Branch& b : branches) {
    const auto row_at = rows.find(b.name);
    if (row_at == rows.end() || seen[b.name] != 1) continue;
    const agent::Command& row = *row_at->second;
    std::set<std::string> sent;
    std::map<std::string, agent::ParamType> type;
    for (const agent::CommandParam& p : row.params()) {
      sent.emplace(p.name);
      type[std::string(p.name)] = p.type;
    }
    std::map<std::string, int> read;  // name -> the line that reads it first
    const auto fault = [&](std::size_t pos, const std::string& what) {
      faults.push_back("'" + b.name + "' (line " + std::to_string(line_at(template_text, pos)) + "): " + what);
    };
    // The text [from, to) where `var` names the request lines; every routine
    // that gets them is walked once.
    std::set<std::pair<std::string, std::string>> walked;
    const auto walk = [&](auto&& self, std::size_t from, std::size_t to, const std::string& var) -> void {
      for (std::size_t i = from; i < to; ++i) {
        if (!ident_char(text[i]) || (i > 0 && ident_char(text[i - 1]))) continue;
        std::size_t j = i;
        while (j < to && ident_char(text[j])) ++j;
        const std::string word = lower(std::string_view(text).substr(i, j - i));
        std::size_t k = j;
        while (k < to && text[k] == ' ') ++k;
        if (word == var) {
          // The lines themselves: read by name, passed on (a call below), or misused.
          const bool preceded_by_dot = i > 0 && text[i - 1] == '.';
          if (!preceded_by_dot && k < to && text[k] == '.') {
            std::size_t m = k + 1;
            while (m < to && ident_char(text[m])) ++m;
            const std::string member = lower(std::string_view(text).substr(k + 1, m - k - 1));
            std::size_t open = m;
            while (open < to && text[open] == ' ') ++open;
            if ((member == "values" && open < to && text[open] == '[') ||
                (member == "indexofname" && open < to && text[open] == '(')) {
              const std::size_t close = text.find(member == "values" ? ']' : ')', open);
              const auto name = literal(std::string_view(text).substr(open + 1, close - open - 1));
              if (!name) fault(i, "reads the request lines by a computed name");
              else read.emplace(*name, line_at(template_text, i));
            } else {
              fault(i, "uses the request lines other than by name (" + member + ")");
            }
          } else if (k < to && text[k] == '[') {
            fault(i, "reads the request lines by position");
          }
          i = j - 1;
          continue;
        }
        if (k < to && text[k] == '(') {
          const std::size_t close = closing(text, k);
          if (close == std::string::npos || close > to) {
            i = j - 1;
            continue;
          }
          const auto args = split_top(std::string_view(text).substr(k + 1, close - k - 1), ',');
          if (word == "paramof" && !args.empty() && lower(args[0]) == var) {
            const auto name = args.size() == 2 ? literal(args[1]) : std::nullopt;
            if (!name) {
              fault(i, "reads a parameter by a computed name");
            } else {
              read.emplace(*name, line_at(template_text, i));
              if (type.contains(*name) && type[*name] == agent::ParamType::flag) {
                std::size_t c = close + 1;
                while (c < to && text[c] == ' ') ++c;
                const bool eq = c < to && text[c] == '=';
                const bool ne = c + 1 < to && text[c] == '<' && text[c + 1] == '>';
                if (eq || ne) {
                  const std::size_t value_at = text.find_first_not_of(' ', c + (eq ? 1 : 2));
                  const std::size_t value_end = value_at == std::string::npos ? to : text.find('\'', value_at + 1);
                  const auto value = value_at != std::string::npos && text[value_at] == '\'' && value_end != std::string::npos
                                         ? std::optional<std::string>(text.substr(value_at + 1, value_end - value_at - 1))
                                         : std::nullopt;
                  if (!value || (*value != "0" && *value != "1")) {
                    fault(i, "compares the flag '" + *name + "' with something other than '1' or '0'");
                  }
                }
              }
            }
            i = close;
            continue;
          }
          const auto callee = all.find(word);
          for (std::size_t a = 0; a < args.size(); ++a) {
            if (lower(args[a]) != var) continue;
            if (callee == all.end() || a >= callee->second.params.size()) {
              fault(i, "hands the request lines to " + std::string(text.substr(i, j - i)) +
                           ", which is not a routine of the template");
              continue;
            }
            const Routine& r = callee->second;
            if (walked.emplace(word, r.params[a]).second) self(self, r.body, r.end, r.params[a]);
          }
          // The arguments themselves are walked by the loop going on.
        }
        i = j - 1;
      }
    };
    walk(walk, b.from, b.to, lines_var);
    for (const auto& [name, line] : read) {
      if (!sent.contains(name)) {
        faults.push_back("'" + b.name + "' (line " + std::to_string(line) + "): reads the parameter '" + name +
                         "', which its row does not send");
      }
    }
    for (const std::string& name : sent) {
      if (!read.contains(name)) faults.push_back("'" + b.name + "': its row sends '" + name + "', which the template never reads");
    }
  }
  return faults;
}

}  // namespace agent_rows
