/*
 * Checks that host records keep their content when they change form. One test turns an audiobook
 * cluster into the generic cluster through similarity_cluster_from and compares the result field
 * by field; the snapshot tests pin the list of typed keys and send a stored snapshot through
 * from_json and to_json. The tests share no state, so each can be read and run alone.
 */
#include "kestrix/host_contract/host_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kestrix {
namespace {

TEST(SimilarityClusterRecord, AnAudiobookEditionClusterFillsEveryField) {
  AudiobookEditionCluster source;
  source.cluster_id = "ab_ed_1";
  // The paths are not in sorted order ("/a/2" comes before "/a/1"), so the key check below fails
  // if the bundles come out sorted instead of in the order given here.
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
  // This has to be an ASSERT: the next line dereferences the optional, which is undefined when it
  // is empty.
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

// The typed keys are the names a stored checkpoint's snapshot carries: they never change.
TEST(ExecutionSnapshotKeys, TheStoredNamesInTheirOrder) {
  const std::vector<std::string_view> expected = {
      "source_dirs",    "dst_root",          "client_name",          "profile",         "coll_suffix",
      "struct_idx",     "copy_only",         "dry_run",              "shutdown",        "include_photos",
      "include_videos", "cinema_nfo_poster", "cinema_online_assist", "opensub_api_key", "exec_p1",
      "batch_p2",       "batch_p3",          "lang",                 "prefix_photo",    "prefix_video"};
  // Vectors compare element by element, so swapping two keys fails just as a renamed, added or
  // dropped one does.
  EXPECT_EQ(ExecutionSnapshot::typed_keys(), expected);
}

// A stored snapshot with every field off its default comes back into its own fields and is
// stored again as it was, key for key.
TEST(ExecutionSnapshotKeys, EveryFieldRoundTripsUnderItsKey) {
  using namespace std::string_literals;
  const JsonValue stored = json_loads(R"({"source_dirs": ["/a", "/b"], "dst_root": "/d", "client_name": "c",
      "profile": "music", "coll_suffix": "s", "struct_idx": 3, "copy_only": true, "dry_run": true, "shutdown": true,
      "include_photos": false, "include_videos": false, "cinema_nfo_poster": false, "cinema_online_assist": true,
      "opensub_api_key": "k", "exec_p1": false, "batch_p2": false, "batch_p3": false, "lang": "Deutsch",
      "prefix_photo": "foto", "prefix_video": "clip"})");
  const ExecutionSnapshot s = ExecutionSnapshot::from_json(stored);
  EXPECT_EQ(s.source_dirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(std::tie(s.dst_root, s.client_name, s.profile, s.coll_suffix, s.opensub_api_key, s.lang, s.prefix_photo,
                     s.prefix_video),
            std::make_tuple("/d"s, "c"s, "music"s, "s"s, "k"s, "Deutsch"s, "foto"s, "clip"s));
  EXPECT_EQ(s.struct_idx, 3);
  // One digit per flag, in the order of the list below: copy_only, dry_run and shutdown give
  // "111", the next three "000", cinema_online_assist "1" and the last three "000". The position
  // of a wrong digit in a failure names the field.
  std::string flags;
  for (bool on : {s.copy_only, s.dry_run, s.shutdown, s.include_photos, s.include_videos, s.cinema_nfo_poster,
                  s.cinema_online_assist, s.exec_p1, s.batch_p2, s.batch_p3}) {
    flags += on ? '1' : '0';
  }
  EXPECT_EQ(flags, "1110001000");
  // No stored key may end up in extras instead of in its typed field.
  EXPECT_EQ(s.extras, JsonValue::object());
  EXPECT_EQ(json_dumps(s.to_json()), json_dumps(stored));
}

}  // namespace
}  // namespace kestrix
