// The OutJob text form: parsing, copying an output under a new number, and the
// record and entry setters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outputs/manufacturing/manufacturing.hpp"

using manufacturing::Entries;
using manufacturing::OutJobSections;
using manufacturing::Section;

// Each case pins a rule that the copying below relies on: sections stay in file order, and a
// repeated name makes a second section instead of being merged into the first.
TEST(OutJobParse, LinesAndSections) {
  struct Case {
    const char* text;
    OutJobSections want;
  };
  // Lines ahead of the first section are dropped, and so are lines without an equals sign. Keys
  // and values split at the first equals sign and keep their blanks, while every trailing carriage
  // return goes. A header must start its line: ` [C]` is no section here, so q=1 falls to the one
  // before it, whose name `B]` has lost only the outer brackets.
  const Case cases[] = {
      {"", {}},
      {"Key=Value\r\nno section\r\n", {}},
      {"lost=1\n[A]\r\nk = v \r\r\nx=a=b\nnoequals\n\n[A]\n", {{"A", {{"k ", " v "}, {"x", "a=b"}}}, {"A", {}}}},
      {"[B]]\n [C]\nq=1\n", {{"B]", {{"q", "1"}}}}},
      {"[]\n=v\n", {{"", {{"", "v"}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(manufacturing::parse_ini_sections(c.text), c.want) << c.text;
}

// The type line gives the output's number, and keys carrying exactly that number are copied under
// the new one. Number 12, the suffix X and the unknown key Unrelated1 are left behind, and so is
// the OutputEnabled1_OutputMedium3 line, since it ties the output to a medium of the old group.
TEST(OutJobCopy, RenumbersOnlyTheOutputsOwnKeys) {
  const OutJobSections sections = manufacturing::parse_ini_sections(
      "[OutputGroup1]\nOutputType1=Gerber\nOutputName1=G\nOutputName12=other\nConfiguration12_Item1=other\n"
      "OutputEnabled1X=other\nOutputEnabled1=1\nOutputEnabled1_OutputMedium3=1\nConfiguration1_Name2=n2\n"
      "Configuration1_Item1=Record=GerberView\nOutputType2=NC Drill\nUnrelated1=x\n"
      "[OutputGroup1]\nOutputType1=ODB\n");
  const auto copied = manufacturing::collect_outjob_outputs(sections, "Gerber", 5);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, (Entries{{"OutputType5", "Gerber"},
                              {"OutputName5", "G"},
                              {"OutputEnabled5", "1"},
                              {"Configuration5_Name2", "n2"},
                              {"Configuration5_Item1", "Record=GerberView"}}));
  const auto drill = manufacturing::collect_outjob_outputs(sections, "NC Drill", 1);
  ASSERT_TRUE(drill.has_value());
  EXPECT_EQ(*drill, (Entries{{"OutputType1", "NC Drill"}}));
  // Only the first group of that name is read; the type is matched exactly.
  EXPECT_FALSE(manufacturing::collect_outjob_outputs(sections, "ODB", 1).has_value());
  EXPECT_FALSE(manufacturing::collect_outjob_outputs(sections, "gerber", 1).has_value());
  // A matching output in OutputGroup2 is not found; the search covers OutputGroup1 alone.
  EXPECT_FALSE(manufacturing::collect_outjob_outputs(manufacturing::parse_ini_sections("[OutputGroup2]\nOutputType1=Gerber\n"),
                                                     "Gerber", 1)
                   .has_value());
}

// The first field with the whole name is replaced where it stands and later ones of that name are
// left. Plot.SetX does not match. With no match the field is appended behind a bar, even to an
// empty record, which then starts with that bar.
TEST(OutJobRecord, SetField) {
  struct Case {
    const char* record;
    const char* want;
  };
  const Case cases[] = {
      {"Record=GerberView|Plot.Set=a|Units=x", "Record=GerberView|Plot.Set=NEW|Units=x"},
      {"Record=GerberView", "Record=GerberView|Plot.Set=NEW"},
      {"Plot.SetX=a|B", "Plot.SetX=a|B|Plot.Set=NEW"},
      {"", "|Plot.Set=NEW"},
      {"Plot.Set=a|Plot.Set=b", "Plot.Set=NEW|Plot.Set=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(manufacturing::set_record_field(c.record, "Plot.Set", "NEW"), c.want) << c.record;
}

// A known key is changed in place and a new one goes to the end, so A stays first although it is
// set last.
TEST(OutJobRecord, SetEntryTwiceKeepsOne) {
  Entries entries{{"A", "1"}};
  manufacturing::set_output_entry(entries, "B", "2");
  manufacturing::set_output_entry(entries, "B", "3");
  manufacturing::set_output_entry(entries, "A", "4");
  EXPECT_EQ(entries, (Entries{{"A", "4"}, {"B", "3"}}));
}
