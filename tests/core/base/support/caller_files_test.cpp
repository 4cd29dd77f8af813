#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/support/support.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An array nested `levels` deep around a number, built without recursion.
json nested(std::size_t levels) {
  json value = 1;
  for (std::size_t i = 0; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

std::string code_of(const std::expected<std::string, json>& read) {
  return read ? "" : support::text_member(read.error(), "errorCode");
}

}  // namespace

TEST(CallerFile, RefusesWhatIsNotAReadableRegularFileWithinItsLimit) {
  TempDir dir;
  const std::string fifo = (dir.path() / "pipe.SchDoc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero_link = dir.path() / "zero.SchDoc";
  fs::create_symlink("/dev/zero", zero_link);
  // A sparse file: its size is past the limit, its blocks are not.
  const fs::path sparse = dir.path() / "sparse.SchDoc";
  { std::ofstream(sparse) << ""; }
  fs::resize_file(sparse, support::kMaxDocumentBytes + 1);
  fs::create_directory(dir.path() / "folder.SchDoc");
  const std::string missing = (dir.path() / "none.SchDoc").string();
  const struct {
    std::string path;
    std::string code;
  } cases[] = {
      {fifo, "not_a_file"},
      {zero_link.string(), "not_a_file"},
      {sparse.string(), "too_large"},
      {(dir.path() / "folder.SchDoc").string(), "not_a_file"},
      {"relative/Main.SchDoc", "bad_args"},
      {(dir.path() / "a").string() + std::string("\0.SchDoc", 8), "bad_args"},
      {missing, "not_found"},
      {(dir.path() / "none" / "x.SchDoc").string(), "not_found"},
  };
  for (const auto& c : cases) {
    // Answers at once, whatever the path: the FIFO has no writer and is never opened.
    const auto read = support::read_caller_file(c.path, {.absolute = true, .max_bytes = support::kMaxDocumentBytes});
    EXPECT_EQ(code_of(read), c.code) << c.path;
    if (!read && c.code != "bad_args") {
      EXPECT_TRUE(support::text_member(read.error(), "error").starts_with(c.path + ": ")) << c.path;
    }
  }
  EXPECT_EQ(support::text_member(support::read_caller_file(missing, {}).error(), "error"),
            missing + ": No such file or directory");
}

TEST(CallerFile, SizeLimitJustUnderAndJustOver) {
  TempDir dir;
  const auto path = dir.write("ten.bin", "0123456789").string();
  EXPECT_EQ(support::read_caller_file(path, {.max_bytes = 10}).value_or(""), "0123456789");
  EXPECT_EQ(code_of(support::read_caller_file(path, {.max_bytes = 9})), "too_large");
  // A relative path is taken where the verb allows one.
  EXPECT_EQ(code_of(support::read_caller_file("no/such/file", {.absolute = false, .max_bytes = 9})), "not_found");
}

TEST(CallerFile, SystemFilesThatMisstateTheirSizeAreBoundedOrUnreadable) {
  // /proc files say they hold 0 bytes; a read past the limit is refused, and
  // memory that cannot be read is unreadable rather than missing.
  EXPECT_EQ(code_of(support::read_caller_file("/proc/self/maps", {.max_bytes = 16})), "too_large");
  EXPECT_EQ(code_of(support::read_caller_file("/proc/self/mem", {.max_bytes = 1024})), "unreadable");
}

TEST(CallerFile, SignatureIsReadFirst) {
  TempDir dir;
  const std::string big(100000, 'x');
  const auto other = dir.write("other.bin", "NOTSIG" + big).string();
  const auto matching = dir.write("sig.bin", "SIG!" + big).string();
  EXPECT_EQ(support::read_caller_file(other, {.max_bytes = 1 << 20, .signature = "SIG!"})->size(), 512u);
  EXPECT_EQ(support::read_caller_file(matching, {.max_bytes = 1 << 20, .signature = "SIG!"})->size(), big.size() + 4);
}

TEST(CallerFile, AHeadReadTakesOnlyTheFirstBytes) {
  TempDir dir;
  const auto file = dir.write("model.ckt", "* first line\n" + std::string(100000, 'x')).string();
  EXPECT_EQ(support::read_caller_file(file, {.head_bytes = 7}), "* first");
  EXPECT_EQ(support::read_caller_file(dir.write("short.ckt", "* f").string(), {.head_bytes = 7}), "* f");
  // The checks before the read hold all the same.
  EXPECT_EQ(code_of(support::read_caller_file(dir.path().string(), {.head_bytes = 7})), "not_a_file");
  EXPECT_EQ(code_of(support::read_caller_file(file, {.max_bytes = 16, .head_bytes = 7})), "too_large");
}

TEST(PathText, AbsoluteAndNul) {
  for (const std::string_view text : {"/x", "C:\\x", "c:/x", "\\\\server\\share"}) {
    EXPECT_TRUE(support::is_absolute_path_text(text)) << text;
    EXPECT_FALSE(support::path_text_refusal(text, true)) << text;
  }
  for (const std::string_view text : {"x", "../../../../etc/passwd", "C:x", "C:", "", "\\x"}) {
    EXPECT_FALSE(support::is_absolute_path_text(text)) << text;
    EXPECT_EQ(support::path_text_refusal(text, true)->value("errorCode", ""), "bad_args") << text;
    EXPECT_FALSE(support::path_text_refusal(text, false)) << text;
  }
  EXPECT_EQ(support::path_text_refusal(std::string_view("/a\0b", 4), false)->value("errorCode", ""), "bad_args");
}

TEST(CallerJson, NestingLimitJustUnderAndJustOver) {
  EXPECT_TRUE(support::nesting_within(1, 0));
  EXPECT_TRUE(support::nesting_within(nested(support::kMaxArgDepth)));
  EXPECT_FALSE(support::nesting_within(nested(support::kMaxArgDepth + 1)));
  EXPECT_FALSE(support::nesting_within(json{{"a", json::array({1, nested(2)})}}, 3));
  EXPECT_TRUE(support::nesting_within(json{{"a", json::array({1, nested(1)})}}, 3));
  // Deep enough to overflow any recursive walk; answered all the same.
  EXPECT_FALSE(support::nesting_within(nested(200000)));

  // The arguments object counts as a level of its own.
  EXPECT_FALSE(support::args_refusal(json{{"path", nested(support::kMaxArgDepth - 1)}}));
  const auto deep = support::args_refusal(json{{"path", nested(support::kMaxArgDepth)}});
  ASSERT_TRUE(deep);
  EXPECT_EQ((*deep)["errorCode"], "bad_args");
  EXPECT_EQ((*deep)["error"], "path is nested too deeply (more than 64 levels)");
  // The renderer refuses past the limit too: the value counts as absent.
  EXPECT_FALSE(support::arg_text(json{{"path", nested(support::kMaxArgDepth + 1)}}, "path"));
  EXPECT_EQ(support::arg_text(json{{"path", nested(2)}}, "path"), "[[1]]");
}

TEST(CallerJson, ArgumentShapesRefused) {
  const struct {
    json args;
    std::string error;  // empty: accepted
  } cases[] = {
      {json::object(), ""},
      {json{{"a", "text"}, {"b", json::array({"x", 1})}}, ""},
      {nullptr, "args must be a JSON object"},
      {json::array({1}), "args must be a JSON object"},
      {5, "args must be a JSON object"},
      {json{{"command", std::string("a\0b", 3)}}, "command must not contain a NUL character"},
      {json{{"lines", json::array({"ok", json{{"x", std::string("\0", 1)}}})}}, "lines must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    const auto refused = support::args_refusal(c.args);
    EXPECT_EQ(refused ? support::text_member(*refused, "error") : "", c.error) << c.args.dump();
    if (refused) {
      EXPECT_EQ((*refused)["errorCode"], "bad_args");
    }
  }
}

TEST(CallerJson, TextsAreTexts) {
  const json args = {{"s", "C:/a.SchDoc"}, {"n", 5}, {"o", {{"a", 1}}}, {"z", std::string("a\0", 2)}, {"b", true}};
  EXPECT_EQ(support::text_arg(args, "s").value(), "C:/a.SchDoc");
  EXPECT_EQ(support::text_arg(args, "absent").value(), std::nullopt);
  for (const char* key : {"n", "o", "b"}) {
    EXPECT_EQ(support::text_member(support::text_arg(args, key).error(), "error"), std::string(key) + " must be a string");
  }
  EXPECT_EQ(support::text_member(support::text_arg(args, "z").error(), "error"), "z must not contain a NUL character");
  // The first alias present decides, even when it is not a text.
  EXPECT_FALSE(support::text_arg_of(args, {"o", "s"}));
  EXPECT_EQ(support::text_arg_of(args, {"absent", "s"}).value(), "C:/a.SchDoc");
}

TEST(ShownName, CutJustOverTheLimit) {
  const std::string at_limit(support::kMaxShownNameBytes, 'a');
  EXPECT_EQ(support::shown_name(at_limit), at_limit);
  EXPECT_EQ(support::shown_name(at_limit + "b"), at_limit + "...(cut, 201 bytes)");
  // Never inside a UTF-8 sequence: "é" is two bytes across the limit.
  const std::string wide = std::string(support::kMaxShownNameBytes - 1, 'a') + "\xC3\xA9";
  EXPECT_EQ(support::shown_name(wide), std::string(support::kMaxShownNameBytes - 1, 'a') + "...(cut, 201 bytes)");
}

TEST(ShownUrl, UserInfoDropped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://user:secret@127.0.0.1:7777/api", "http://127.0.0.1:7777/api"},
      {"http://a@b@host/x@y", "http://host/x@y"},
      {"http://127.0.0.1:7777", "http://127.0.0.1:7777"},
      {"https://host/p?q=a@b", "https://host/p?q=a@b"},
      {"not a url @ all", "not a url @ all"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(support::url_without_user_info(url), shown) << url;
}
