/*
 * Checks how EXIF values turn into text and how a record exposes its GPS map under an ordinary tag
 * number. A table drives exif_value_text over the value kinds; a second test fills the tags and
 * gps maps and reads them back.
 */
#include <gtest/gtest.h>

#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {
namespace {

TEST(ExifValueText, OneConversionForEveryKind) {
  struct Case {
    const char* name;
    ExifValue value;
    std::string want;
  };
  // Text with embedded NULs is built with an explicit length, since a plain literal would end at
  // the first one. A numeric zero gives empty text, 0/5 included, while 1/0 gives "nan".
  const std::vector<Case> cases = {
      {"text", ExifValue("  Canon EOS  "), "Canon EOS"},
      {"text with NULs", ExifValue(std::string("Ni\0kon\0", 7)), "Nikon"},
      {"bytes as UTF-8", ExifValue(ExifBytes{"Caf\xC3\xA9"}), "Caf\xC3\xA9"},
      {"invalid bytes dropped", ExifValue(ExifBytes{"A\xFF" "B\xE2\x82" "C"}), "ABC"},
      {"bytes with NULs", ExifValue(ExifBytes{std::string("CON\0\0", 5)}), "CON"},
      {"zero", ExifValue(0), ""},
      {"integer", ExifValue(42), "42"},
      {"negative", ExifValue(-7), "-7"},
      {"zero rational", ExifValue(ExifRational{0, 5}), ""},
      {"rational", ExifValue(ExifRational{28, 10}), "2.8"},
      {"whole rational", ExifValue(ExifRational{4, 1}), "4.0"},
      {"rational over zero", ExifValue(ExifRational{1, 0}), "nan"},
      {"empty text", ExifValue(""), ""},
      {"empty bytes", ExifValue(ExifBytes{}), ""},
      {"empty sequence", ExifValue(ExifSequence{}), ""},
      {"sequence", ExifValue(ExifSequence{1, 2, 3}), "(1, 2, 3)"},
      {"one-element sequence", ExifValue(ExifSequence{5}), "(5,)"},
      {"double", ExifValue(0.5), "0.5"},
      {"zero double", ExifValue(0.0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exif_value_text(c.value), c.want);
  }
  EXPECT_EQ(exif_value_text(nullptr), "");
}

TEST(ExifRecord, GpsKeyIsTheNestedMap) {
  ExifRecord r;
  EXPECT_TRUE(r.empty());
  r.tags[271] = ExifValue("Canon");
  EXPECT_FALSE(r.contains(34853));
  r.gps[1] = ExifValue("N");
  EXPECT_TRUE(r.contains(34853));
  // contains is true for 34853 once gps has an entry, yet find returns null, so a true contains
  // does not permit dereferencing find.
  EXPECT_EQ(r.find(34853), nullptr);
  EXPECT_EQ(*r.find(271), ExifValue("Canon"));
  EXPECT_EQ(r.find(272), nullptr);
}

}  // namespace
}  // namespace kestrix
