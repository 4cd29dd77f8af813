// List arguments read as names, and a requested selection compared with the
// one read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/design/design.hpp"

using nlohmann::json;
using Names = std::vector<std::string>;

TEST(StringListArg, TextsArraysAndOtherValues) {
  const json text = "VIN, GND;; 3V3 ";
  const json array = {"  R1 ", 5, "", "\u00a0", "R2"};
  const json number = 5;
  EXPECT_EQ(design::string_list_arg(&text), (Names{"VIN", "GND", "3V3"}));
  // Within an array the number, the empty text and the no-break space vanish, and R1 loses its
  // padding.
  EXPECT_EQ(design::string_list_arg(&array), (Names{"R1", "R2"}));
  // Neither a bare number nor a null pointer is an error; both give no names.
  EXPECT_EQ(design::string_list_arg(&number), Names{});
  EXPECT_EQ(design::string_list_arg(nullptr), Names{});
  const json one = "R1; R2";
  EXPECT_EQ(design::string_list_arg(&one), (Names{"R1", "R2"}));
}

TEST(NotOnDocument, MatchesIgnoringAsciiCaseInRequestOrder) {
  const Names requested = {"u1", "U99", "R1", "R1"};
  const Names read_back = {"U1", "R1"};
  // u1 matches U1, and the repeated R1 is found both times, so only U99 is reported.
  EXPECT_EQ(design::not_on_document_reply(requested, read_back),
            (json{{{"error", "not on this document"}, {"ref", "U99"}}}));
}
