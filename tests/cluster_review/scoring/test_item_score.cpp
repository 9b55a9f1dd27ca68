/*
 * Checks how one review item gets its score and how the best of several is chosen. An item with an
 * edition map is rated by bundle_score from the map alone, any other item by the scorer's quality
 * function, and the result is passed on to the caption function. choose_best_item then compares
 * such scores by item name.
 */
#include <gtest/gtest.h>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/cluster_review/scoring/item_score.hpp"

namespace kestrix {
namespace {

constexpr double kMiB = 1048576.0;

JsonValue edition(double kbps, JsonValue formats, double bytes, std::int64_t files) {
  return JsonValue{{"avg_kbps", kbps}, {"formats", std::move(formats)}, {"total_bytes", bytes}, {"file_count", files}};
}

TEST(BundleScore, ExamplesOfTheRule) {
  struct Case {
    JsonValue ed;
    double want;
  };
  // The cases fit a sum: 100 per whole kbps, 15000 if "M4B" is the only distinct format, 10 per
  // MiB up to 20000, and 500 for more than one file. The first is 6400 + 15000 + 3000 = 24400; the
  // third is 12800 + 5000 + 500 = 18300. The format match is case-sensitive, and 63.9 kbps counts
  // as 63.
  const std::vector<Case> cases = {
      {edition(64, {"M4B"}, 300 * kMiB, 1), 24400.0},
      {edition(64, {"M4B"}, 2500 * kMiB, 1), 41400.0},
      {edition(128, {"MP3"}, 500 * kMiB, 12), 18300.0},
      {edition(64, {"m4b"}, 300 * kMiB, 1), 9400.0},
      {edition(64, {"M4B"}, 300 * kMiB, 2), 24900.0},
      {edition(63.9, {"M4B"}, 300 * kMiB, 1), 24300.0},
      {edition(64, {"M4B", "MP3"}, 300 * kMiB, 1), 9400.0},
      {edition(64, {"M4B", "M4B"}, 300 * kMiB, 1), 24400.0},
      {JsonValue::object(), 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(bundle_score(c.ed), c.want) << c.ed.dump();
}

TEST(BundleScore, WrongKindThrows) {
  EXPECT_THROW(bundle_score(JsonValue{{"avg_kbps", "fast"}}), InvalidArgumentError);
  EXPECT_THROW(bundle_score(JsonValue{{"formats", "M4B"}}), InvalidArgumentError);
  EXPECT_THROW(bundle_score(JsonValue{{"file_count", JsonValue::array()}}), InvalidArgumentError);
}

TEST(BestItem, FirstOfEqualScoresWinsAndMissingCountsZero) {
  EXPECT_EQ(choose_best_item({"a", "b", "c"}, {{"a", 1.0}, {"b", 5.0}, {"c", 5.0}}), "b");
  EXPECT_EQ(choose_best_item({"a", "b"}, {}), "a");
  // The unscored "b" counts as 0 and so beats the -3 of "a".
  EXPECT_EQ(choose_best_item({"a", "b"}, {{"a", -3.0}}), "b");
  EXPECT_EQ(choose_best_item({}, {}), std::nullopt);
}

TEST(ScoreItem, EditionMapGetsBundleScoreOtherValuesTheFileScore) {
  ItemScorer s;
  s.quality = [](const std::string&, bool eyes) { return eyes ? 2.0 : 1.0; };
  s.caption = [](const std::string& p, std::optional<double> sc, const JsonValue* ed) {
    return p + (ed ? " edition " : " file ") + std::to_string(static_cast<int>(sc.value_or(-1)));
  };
  // An entry that is not a map is treated as no edition instead of raising an error: "/b.m4b" gets
  // the quality score, 2.0 because the eyes flag is true, and its caption function receives a null
  // edition.
  const JsonValue bundles = {{"/a.m4b", edition(64, {"M4B"}, 300 * kMiB, 1)}, {"/b.m4b", "not a map"}};
  const ScoredItem a = score_review_item(s, bundles, "/a.m4b", false);
  EXPECT_DOUBLE_EQ(a.score, 24400.0);
  EXPECT_EQ(a.caption, "/a.m4b edition 24400");
  const ScoredItem b = score_review_item(s, bundles, "/b.m4b", true);
  EXPECT_DOUBLE_EQ(b.score, 2.0);
  EXPECT_EQ(b.caption, "/b.m4b file 2");
}

}  // namespace
}  // namespace kestrix
