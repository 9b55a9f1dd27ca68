#include "kestrix/host_contract/host_records.hpp"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(SimilarityClusterRecord, AnAudiobookEditionClusterFillsEveryField) {
  AudiobookEditionCluster source;
  source.cluster_id = "ab_ed_1";
  source.items = {"/a/2/x.m4b", "/a/1/x.mp3"};
  source.keep_set = {"/a/2/x.m4b"};
  AudiobookEdition first;
  first.rep_path = "/a/2/x.m4b";
  first.files = {"/a/2/x.m4b"};
  first.formats = {"M4B"};
  AudiobookEdition second;
  second.rep_path = "/a/1/x.mp3";
  second.files = {"/a/1/x.mp3"};
  source.edition_bundles = {{first.rep_path, first}, {second.rep_path, second}};
  source.reason = "Audiobook Duplicate Edition (Variant Folder / Format)";

  const SimilarityCluster c = similarity_cluster_from(source);
  EXPECT_EQ(c.cluster_id, "ab_ed_1");
  EXPECT_EQ(c.media_type, "audiobook_edition");
  EXPECT_EQ(c.items, source.items);
  EXPECT_EQ(c.reason, source.reason);
  ASSERT_TRUE(c.keep_set.has_value());
  EXPECT_EQ(*c.keep_set, std::vector<std::string>{"/a/2/x.m4b"});
  ASSERT_TRUE(c.edition_bundles.is_object());
  std::vector<std::string> keys;
  for (auto it = c.edition_bundles.begin(); it != c.edition_bundles.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, source.items);  // in the order of the items
  EXPECT_EQ(AudiobookEdition::from_json(c.edition_bundles["/a/2/x.m4b"]), first);
  EXPECT_TRUE(c.extras.empty());
}

TEST(SimilarityClusterRecord, OtherClustersCarryNoKeepSet) {
  SimilarityCluster c;
  EXPECT_FALSE(c.keep_set.has_value());
}

}  // namespace
}  // namespace kestrix
