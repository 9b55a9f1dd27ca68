// The records of the settings and session state, without a window: the settings record and its
// load rules, the execution snapshot, the pending-clusters cache and the terms line.

#include <gtest/gtest.h>

#include <set>

#include "kestrix/app_main_mixins/display_state/execution_snapshot.hpp"
#include "kestrix/app_state/pending_clusters_cache.hpp"
#include "kestrix/app_main_mixins/display_state/privacy_terms.hpp"
#include "kestrix/app_main_mixins/display_state/settings_file.hpp"

using namespace kestrix;

// ------------------------------------------------------------------------- settings record

TEST(SettingsRecord, TwentyTwoMembersInOrderTrimmedAndTheKeyWrappedOnlyWhenSet) {
  // The expected values below show which fields are trimmed, so the padding here is deliberate:
  // folders and profile keep theirs, while destination, client name, suffix and key lose it.
  SettingsValues v;
  v.source_dirs = {" /a ", "/b"};
  v.dst = "  /media/Lib \t";
  v.client_name = " Ana ";
  v.profile = " movies";  // the profile is written untrimmed
  v.struct_idx = -1;      // the list's own answer
  v.coll_suffix = "   ";
  v.opensub_api_key = "  k3y  ";
  // Counts calls to the wrapper, since the record alone cannot show whether it ran for an empty
  // key.
  int wraps = 0;
  auto wrap = [&](const std::string& key) {
    ++wraps;
    return "DPAPI_V1:<" + key + ">";
  };
  const AppStateRecord r = make_app_state_record(v, "English", "Dark", false, wrap);
  // Names are gathered by iterating the JSON object, so the comparison pins their order as well as
  // the set.
  std::vector<std::string> keys;
  const JsonValue j = r.to_json();
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "app_version", "source_dirs", "dst_dir", "client_name",
                                            "profile", "struct_idx", "coll_suffix", "copy_only", "dry_run",
                                            "shutdown", "include_photos", "include_videos", "cinema_nfo_poster",
                                            "cinema_online_assist", "opensub_api_key", "exec_p1_ingest",
                                            "batch_p2_docs", "batch_p3_sim", "language", "theme",
                                            "open_eyes_enabled"}));
  EXPECT_EQ(j["schema_version"], 2);
  EXPECT_EQ(j["app_version"], "v6.0.2");
  EXPECT_EQ(j["source_dirs"], JsonValue::array({" /a ", "/b"}));
  EXPECT_EQ(j["dst_dir"], "/media/Lib");
  EXPECT_EQ(j["client_name"], "Ana");
  EXPECT_EQ(j["profile"], " movies");
  EXPECT_EQ(j["struct_idx"], -1);
  // A suffix of blanks alone is empty after trimming and falls back to "media".
  EXPECT_EQ(j["coll_suffix"], "media");
  // Trimming comes before wrapping: the wrapper receives "k3y", not the padded text.
  EXPECT_EQ(j["opensub_api_key"], "DPAPI_V1:<k3y>");
  EXPECT_EQ(wraps, 1);

  v.opensub_api_key = " \t ";
  EXPECT_EQ(make_app_state_record(v, "English", "Dark", false, wrap).opensub_api_key, "");
  EXPECT_EQ(wraps, 1);  // an empty key is not wrapped
}

TEST(SettingsRecord, StoredStructurePositionTable) {
  // Integers are clamped to the four valid positions 0 to 3, so 99 gives 3 and -1 gives 0. Any
  // other JSON type selects nothing (-1), even 2.0. 18446744073709551615 lies above the signed
  // 64-bit range and must still clamp to 3; read as a signed number it would turn into -1 and give
  // 0.
  const std::pair<const char*, long long> cases[] = {
      {"99", 3}, {"-1", 0}, {"0", 0}, {"2", 2}, {"true", -1}, {"false", -1}, {"2.5", -1}, {"2.0", -1},
      {"\"2\"", -1}, {"null", -1}, {"18446744073709551615", 3}, {"-9223372036854775808", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(stored_struct_position(json_loads(text), 4), expected) << text;
  }
  EXPECT_EQ(stored_struct_position(json_loads("1"), 0), -1);  // an empty list selects nothing
}

TEST(SettingsRecord, SourceFoldersOfAnotherTypeTakeTheirJsonText) {
  // A string yields its content without quotes; the other types yield their JSON text, with a
  // blank after each comma in an array.
  EXPECT_EQ(stored_source_text(json_loads("\"/a b\"")), "/a b");
  EXPECT_EQ(stored_source_text(json_loads("12")), "12");
  EXPECT_EQ(stored_source_text(json_loads("true")), "true");
  EXPECT_EQ(stored_source_text(json_loads("null")), "null");
  EXPECT_EQ(stored_source_text(json_loads("[1, \"x\"]")), "[1, \"x\"]");
}

// ------------------------------------------------------------------------ execution snapshot

TEST(ExecutionSnapshotRecord, TwentyKeysInOrderWithTheSuffixMadeSafe) {
  SettingsValues v;
  v.source_dirs = {"/s1", "/s2"};
  v.dst = " /dst ";
  v.client_name = " C ";
  v.profile = "music";
  // The settings record keeps this -1, but the snapshot raises it to 0, so a run has a usable
  // position.
  v.struct_idx = -1;
  // The snapshot carries the key trimmed but unwrapped, unlike the settings record.
  v.opensub_api_key = " plain ";
  // This setting reaches the snapshot under another name, batch_p2.
  v.exec_p2 = false;
  const ExecutionSnapshot s = make_execution_snapshot(v, "Português (BR/PT)", "foto", "vídeo");
  const JsonValue j = s.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The expected names come from typed_keys() itself, so this checks that to_json follows that
  // list; a renamed key would not fail here, but a change in their number would.
  std::vector<std::string> expected(ExecutionSnapshot::typed_keys().begin(), ExecutionSnapshot::typed_keys().end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_EQ(s.source_dirs, v.source_dirs);
  EXPECT_EQ(s.dst_root, "/dst");
  EXPECT_EQ(s.client_name, "C");
  EXPECT_EQ(s.struct_idx, 0);  // never -1
  EXPECT_EQ(s.opensub_api_key, "plain");
  EXPECT_FALSE(s.batch_p2);
  EXPECT_EQ(s.lang, "Português (BR/PT)");
  EXPECT_EQ(s.prefix_photo, "foto");
  EXPECT_EQ(s.prefix_video, "vídeo");

  // Each of these leaves no usable folder name: blank, separators only, the parent folder, or a
  // Windows device name. Device names are caught in either case and with an extension, as
  // "con.txt" shows.
  for (const char* suffix : {"", "   ", "///", "CON", "con.txt", "..", "LPT1"}) {
    v.coll_suffix = suffix;
    EXPECT_EQ(make_execution_snapshot(v, "English", "photo", "video").coll_suffix, "media") << suffix;
  }
  // The colon is removed and the outer blanks are trimmed, but the inner blank stays.
  v.coll_suffix = " Family: 2024 ";
  EXPECT_EQ(make_execution_snapshot(v, "English", "photo", "video").coll_suffix, "Family 2024");
}

TEST(ExecutionSnapshotRecord, AddedEntriesFollowInOrderAndSurviveAMapRoundTrip) {
  ExecutionSnapshot s;
  s.dst_root = "/d";
  s.set_extra("before_stats", JsonValue{{"files", 3}});
  s.set_extra("_is_resume", true);
  // Accepted because exec_p3 is not a typed key; dry_run is one, so adding it below throws instead
  // of shadowing the field.
  s.set_extra("exec_p3", false);
  s.set_extra("before_stats", JsonValue{{"files", 4}});  // replaced in place
  EXPECT_THROW(s.set_extra("dry_run", true), InvalidArgumentError);
  const JsonValue j = s.to_json();
  std::vector<std::string> tail;
  int i = 0;
  // The typed keys fill positions 0 to 19, so whatever follows was added through set_extra.
  // Replacing before_stats must leave it first in this tail.
  for (auto it = j.begin(); it != j.end(); ++it, ++i) {
    if (i >= 20) tail.push_back(it.key());
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"before_stats", "_is_resume", "exec_p3"}));
  // Fatal on failure, because the next line dereferences the pointer.
  ASSERT_NE(s.extra("before_stats"), nullptr);
  EXPECT_EQ((*s.extra("before_stats"))["files"], 4);
  EXPECT_EQ(s.extra("missing"), nullptr);
  EXPECT_EQ(ExecutionSnapshot::from_json(j), s);

  // Typed keys of the wrong type keep their defaults; the position is raised to 0.
  const ExecutionSnapshot odd = ExecutionSnapshot::from_json(
      json_loads("{\"dry_run\": 1, \"struct_idx\": -4, \"profile\": 7, \"copy_only\": true, \"x\": [1]}"));
  // The number 1 is not taken as a boolean, so dry_run stays at its default; likewise the numeric
  // profile is ignored below.
  EXPECT_FALSE(odd.dry_run);
  EXPECT_EQ(odd.struct_idx, 0);
  EXPECT_EQ(odd.profile, "photos");
  EXPECT_TRUE(odd.copy_only);
  // A key outside the typed list is kept as an added entry, whatever its type.
  EXPECT_EQ(*odd.extra("x"), JsonValue::array({1}));
  // The result tells whether an entry was removed, so the second call on the same key returns
  // false.
  EXPECT_TRUE(s.erase_extra("_is_resume"));
  EXPECT_FALSE(s.erase_extra("_is_resume"));
}

TEST(ExecutionSnapshotRecord, TheDefaultIsTheWorkersFallback) {
  const ExecutionSnapshot s;
  EXPECT_EQ(s.profile, "photos");
  EXPECT_FALSE(s.dry_run);
  EXPECT_EQ(s.coll_suffix, "media");
  EXPECT_EQ(s.client_name, "");
  EXPECT_EQ(s.struct_idx, 0);
  EXPECT_EQ(s.prefix_photo, "photo");
  EXPECT_EQ(s.prefix_video, "video");
}

// ---------------------------------------------------------------------- pending clusters

namespace {

// Leaves media_type and the remaining fields at their defaults; the tests set them where they
// matter.
SimilarityCluster cluster(std::string id, std::vector<std::string> items) {
  SimilarityCluster c;
  c.cluster_id = std::move(id);
  c.items = std::move(items);
  c.reason = "dhash";
  return c;
}

}  // namespace

TEST(PendingClustersFile, GoldenTextOnlyTheStoredKeysAndPlainAscii) {
  SimilarityCluster a = cluster("c1", {"/lib/caf\u00e9.jpg", std::string("/lib/\xE9t\u00e9.jpg")});
  a.extras["keep_set"] = JsonValue::array({"/lib/caf\u00e9.jpg"});  // review state: not stored
  a.extras["scores"] = JsonValue{{"x", 1}};
  SimilarityCluster b;  // no id, no kind, no reason
  b.items = {"/lib/\U0001F600.mp4", "/lib/b.mp4"};
  SimilarityCluster book = cluster("ab1", {"/a/x.m4b", "/a/y.m4b"});
  book.media_type = "audiobook_edition";
  // Only this cluster has bundles, so only its entry in the text below gets an edition_bundles
  // key; the others omit it rather than write null.
  book.edition_bundles = JsonValue{{"/a/x.m4b", JsonValue{{"bitrate", 64}, {"files", JsonValue::array({"/a/x.m4b"})}}}};
  const std::string text =
      pending_clusters_text(pending_clusters_payload({a, b, book}, "/lib", "photos", "2026-05-01T10:20:30.000123"));
  // The whole text is compared, so indentation, key order and the lack of a final line break are
  // pinned too.
  EXPECT_EQ(text,
            "{\n"
            "  \"saved_at\": \"2026-05-01T10:20:30.000123\",\n"
            "  \"dst_root\": \"/lib\",\n"
            "  \"profile\": \"photos\",\n"
            "  \"clusters\": [\n"
            "    {\n"
            "      \"cluster_id\": \"c1\",\n"
            "      \"media_type\": \"image\",\n"
            "      \"items\": [\n"
            "        \"/lib/caf\\u00e9.jpg\",\n"
            "        \"/lib/\\udce9t\\u00e9.jpg\"\n"
            "      ],\n"
            "      \"reason\": \"dhash\"\n"
            "    },\n"
            "    {\n"
            "      \"cluster_id\": \"\",\n"
            "      \"media_type\": \"image\",\n"
            "      \"items\": [\n"
            "        \"/lib/\\ud83d\\ude00.mp4\",\n"
            "        \"/lib/b.mp4\"\n"
            "      ],\n"
            "      \"reason\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"cluster_id\": \"ab1\",\n"
            "      \"media_type\": \"audiobook_edition\",\n"
            "      \"items\": [\n"
            "        \"/a/x.m4b\",\n"
            "        \"/a/y.m4b\"\n"
            "      ],\n"
            "      \"reason\": \"dhash\",\n"
            "      \"edition_bundles\": {\n"
            "        \"/a/x.m4b\": {\n"
            "          \"bitrate\": 64,\n"
            "          \"files\": [\n"
            "            \"/a/x.m4b\"\n"
            "          ]\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  // Read as unsigned char: where char is signed, a byte of 0x80 or more would be negative and pass
  // the comparison.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
}

TEST(PendingClustersFile, SurvivorsKeepOrderDropShortClustersAndCarryOtherKeys) {
  const JsonValue payload = json_loads(R"({
    "saved_at": "x", "dst_root": "  /lib  ", "profile": "photos",
    "clusters": [
      {"cluster_id": "c1", "media_type": "image", "items": ["/a", "/b", "/c"], "reason": "r", "note": {"k": 1}},
      {"cluster_id": "c2", "items": ["/a", "/gone"]},
      {"cluster_id": null, "items": ["/c", "/a"], "edition_bundles": {"/c": {"n": 1}}, "dst_root": "/old"}
    ]})");
  // Existence is answered from this set, so the test needs no real files. c1 loses /b and keeps
  // two items, c2 is left with /a alone and is dropped, and the third entry keeps both.
  const std::set<std::string> on_disk = {"/a", "/c"};
  const std::string cached = cached_destination(payload);
  EXPECT_EQ(cached, "/lib");
  const auto kept = surviving_cache_clusters(payload, cached, [&](const std::string& p) { return on_disk.count(p) > 0; });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].cluster_id, "c1");
  EXPECT_EQ(kept[0].items, (std::vector<std::string>{"/a", "/c"}));
  EXPECT_EQ(kept[0].dst_root, "/lib");
  // A key the cluster type has no field for ends up in extras.
  EXPECT_EQ(kept[0].extras, JsonValue({{"note", {{"k", 1}}}}));
  // A null id reads as empty text, and a missing media_type below as "image".
  EXPECT_EQ(kept[1].cluster_id, "");
  EXPECT_EQ(kept[1].media_type, "image");
  // Items keep the order of the entry and are not sorted.
  EXPECT_EQ(kept[1].items, (std::vector<std::string>{"/c", "/a"}));
  EXPECT_EQ(kept[1].edition_bundles, JsonValue({{"/c", {{"n", 1}}}}));
  EXPECT_EQ(kept[1].dst_root, "/lib");  // the cached destination, not the entry's own

  // A payload without a clusters key is an empty cache, not an error.
  EXPECT_TRUE(surviving_cache_clusters(json_loads("{}"), "/lib", [](const std::string&) { return true; }).empty());
}

TEST(PendingClustersFile, UnusableShapesAreRefusedWhole) {
  // One malformed shape per row. In the third row a valid cluster comes before the 5, and the call
  // must still throw rather than return the good part.
  const char* bad[] = {
      "[]",
      R"({"clusters": {"a": 1}})",
      R"({"clusters": [{"items": ["/a", "/b"]}, 5]})",
      R"({"clusters": [{"items": "/a"}]})",
      R"({"clusters": [{"items": ["/a", 3]}]})",
      R"({"clusters": [{"items": ["/a", "/b"], "media_type": 4}]})",
  };
  // The predicate accepts every path, so only the shape of the payload can cause the throw.
  for (const char* text : bad) {
    EXPECT_THROW(surviving_cache_clusters(json_loads(text), "/lib", [](const std::string&) { return true; }),
                 InvalidArgumentError)
        << text;
  }
}

TEST(PendingClustersFile, CachedDestinationAsText) {
  EXPECT_EQ(cached_destination(json_loads("{}")), "");
  EXPECT_EQ(cached_destination(json_loads("{\"dst_root\": null}")), "");
  EXPECT_EQ(cached_destination(json_loads("{\"dst_root\": \" \\t\"}")), "");
  // Only the outer blanks go; the trailing backslash stays, and is left to same_cache_destination
  // to disregard.
  EXPECT_EQ(cached_destination(json_loads("{\"dst_root\": \" D:\\\\Photos\\\\ \"}")), "D:\\Photos\\");
  EXPECT_EQ(cached_destination(json_loads("{\"dst_root\": 12}")), "12");
}

TEST(PendingClustersFile, DestinationsCompareByThePathRulesOfTheirStyle) {
  // Style and current folder are passed in, so the Windows rules can be checked on any platform.
  CurrentDirs win;
  win.current = "C:\\Users\\ana";
  EXPECT_TRUE(same_cache_destination("D:\\Photos\\", "d:/photos", PathStyle::windows, win));
  EXPECT_TRUE(same_cache_destination("\\\\?\\D:\\Photos", "D:\\Photos\\.\\x\\..", PathStyle::windows, win));
  // A shared beginning is not enough: the last folder name must match in full.
  EXPECT_FALSE(same_cache_destination("D:\\Photos", "D:\\Photos2", PathStyle::windows, win));
  // The relative "Lib" is resolved against the current folder first, then compared without regard
  // to case.
  EXPECT_TRUE(same_cache_destination("Lib", "C:\\users\\ANA\\lib", PathStyle::windows, win));

  CurrentDirs posix;
  posix.current = "/home/ana";
  EXPECT_TRUE(same_cache_destination("/media/Photos/", "/media//Photos/./x/..", PathStyle::posix, posix));
  EXPECT_TRUE(same_cache_destination("Lib", "/home/ana/Lib", PathStyle::posix, posix));
  EXPECT_FALSE(same_cache_destination("/media/Photos", "/media/photos", PathStyle::posix, posix));  // case counts
}

TEST(PendingClustersFile, RestoreLogLine) {
  // The sign is followed by the variation selector U+FE0F, which is invisible in most editors but
  // part of the expected text.
  EXPECT_EQ(restored_clusters_log_line(3),
            "\u2139\uFE0F Restored 3 pending Phase 3 similarity cluster(s) from previous run. Click Phase 3 'Curate' "
            "to review.");
}

TEST(PrivacyTermsLine, VersionSeparatorAndTime) {
  // The time is passed through as given. The version text is also pinned in the settings record
  // test, so both change together.
  EXPECT_EQ(terms_acceptance_line("2026-05-01T10:20:30.5"), "v6.0.2 | 2026-05-01T10:20:30.5");
}
