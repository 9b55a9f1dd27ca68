/*
 * Pins down the interface texts from three sides: the table that I18N() returns, the loader that
 * builds such a table from JSON, and the filler that puts named values into placeholders. The
 * table tests take English as the yardstick and hold the other loaded languages against it, and
 * they compare the embedded bytes with the JSON files on disk. Lookups through t_lookup, t_text
 * and t_list answer bad input with a fallback, while load_i18n_table and format_named throw. The
 * lookup tests quote English texts word for word, so rewording one of those means changing it here
 * too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/i18n_embedded.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The keys of the table, by area, in table order.
const std::vector<std::string> kTableKeys = {
    "title", "rollback_btn", "history_btn", "manual_btn", "updates_btn", "dedup_btn", "theme_lbl", "lang_lbl",
    "upd_win_title", "upd_hdr_title", "upd_privacy_note", "upd_checking", "upd_up_to_date", "upd_new_found",
    "upd_err_http", "upd_err_conn", "upd_btn_download", "upd_btn_copy_sha", "upd_btn_verify_exe",
    "upd_btn_close", "upd_sha_copied", "upd_sha_match", "upd_sha_mismatch", "card_dirs", "src_lbl",
    "add_folder_btn", "remove_folder_btn", "max_folders_warn", "dst_lbl", "browse", "calc_btn",
    "client_name_lbl", "copy_only", "dry_run", "shutdown_opt", "card_profile", "profile_lbl", "prof_photos",
    "prof_movies", "prof_music", "chk_include_photos", "chk_include_videos", "chk_cinema_nfo",
    "chk_cinema_online", "lbl_opensub_key", "cinema_online_consent_title", "cinema_online_consent_msg",
    "struct_lbl_photos", "struct_lbl_movies", "struct_lbl_audio", "struct_opts_photos", "struct_opts_movies",
    "struct_opts_audio", "collection_name_lbl", "card_phase1", "phase1_desc", "chk_p1_exec", "chk_p2_exec",
    "chk_p3_exec", "btn_execute_org", "err_no_phase_sel", "card_pipeline", "curation_locked_msg",
    "curation_ready_msg", "btn_curate_p1_lbl", "btn_curate_lowres_lbl", "btn_curate_p2_lbl",
    "btn_curate_p3_lbl", "btn_curator", "card_log", "card_live_diag", "diag_total", "diag_photos",
    "diag_videos", "diag_cinema", "diag_audio", "diag_dups", "diag_junk", "diag_lowres", "diag_docs",
    "diag_corrupt", "status_ready", "confirm_abort", "space_warn", "space_info", "prefix_photo",
    "prefix_video", "log_init", "footer_support", "tip_src", "tip_dst", "tip_copy", "tip_dry", "tip_p1",
    "tip_pipe", "msg_warning", "msg_error", "msg_info", "msg_select_src", "msg_select_dst", "msg_same_dir",
    "msg_dest_in_src", "msg_calc_bg", "msg_phase1_done", "msg_pipeline_done", "msg_overnight_clusters",
    "msg_phase1_done_no_report", "msg_pipeline_done_no_report", "run_err_files_not_filed",
    "run_err_rows_not_written", "run_err_files_and_rows", "run_err_link_folders", "msg_cancel_after_end",
    "msg_manual_missing", "msg_shutdown_title", "msg_shutdown_warn", "msg_shutdown_body",
    "msg_shutdown_abort", "msg_shutdown_cancelled", "priv_win_title", "priv_hdr_title", "priv_hdr_sub",
    "priv_default_text", "priv_chk_agree", "priv_btn_proceed", "priv_btn_decline", "pf_win_title",
    "pf_hdr_title", "pf_hdr_sub", "pf_info_box", "pf_lbl_src", "pf_lbl_dst", "pf_lbl_space", "pf_lbl_mode",
    "pf_lbl_scope", "pf_mode_copy", "pf_mode_move", "pf_mode_dry", "pf_warn_box", "pf_audio_archive_warn",
    "pf_archive_detected_warn", "scan_archive_warn", "pf_c1", "pf_c2", "pf_c3", "pf_c4", "pf_btn_confirm",
    "pf_btn_cancel", "pf_space_warn_tag", "pf_src_refine", "def_exec_title", "def_exec_hdr",
    "def_exec_safe_note", "def_exec_btn_sel_all", "def_exec_btn_clr_all", "def_exec_btn_process",
    "def_exec_btn_skip", "cur_win_title", "cur_hdr_title", "cur_count_fmt", "cur_hdr_title_library",
    "cur_count_fmt_library", "cur_badge_in_lib", "cur_badge_to_move", "cur_filter_lbl", "cur_hint_dblclick",
    "cur_btn_fullscreen", "cur_btn_exit_fullscreen", "cur_btn_inspect", "cur_filter_organized",
    "cur_facet_type_all", "cur_facet_type_img", "cur_facet_type_vid", "cur_facet_type_aud",
    "cur_facet_year_all", "cur_facet_loc_all", "cur_facet_cam_all", "cur_btn_shift_time",
    "cur_chk_write_exif", "cur_shift_invalid", "cur_confirm_shift", "cur_done_shift", "cur_filter_all",
    "cur_filter_quarantine", "cur_filter_hygiene", "cur_filter_corrupted", "cur_filter_dups",
    "cur_filter_sims", "cur_filter_audio_msg", "cur_filter_album_dups", "cur_filter_docs",
    "cur_filter_messengers", "cur_session_prefix", "cur_btn_sel_all", "cur_btn_clr_sel",
    "cur_filter_event_lowres", "cur_btn_to_docs", "cur_btn_to_lowres", "cur_btn_to_hygiene",
    "cur_confirm_isolate", "cur_done_isolate", "cur_btn_restore", "cur_btn_close", "cur_empty_view",
    "cur_badge_restore", "cur_badge_quarantine", "cur_badge_messenger", "cur_warn_none",
    "cur_confirm_restore", "cur_done_restore", "vb_win_title", "vb_hdr_title", "vb_hdr_sub", "vb_lbl_token",
    "vb_lbl_pass", "vb_lbl_staging", "vb_btn_browse", "vb_btn_paste", "vb_btn_show", "vb_btn_hide",
    "vb_mode_cloud", "vb_mode_local", "vb_btn_start", "vb_btn_stop", "vb_status_idle", "vb_msg_title",
    "vb_btn_copy", "vb_btn_open_deliv", "vb_btn_open_audits", "vb_confirm_start", "vb_done_title",
    "vb_done_msg", "lb_title", "lb_badge_thumb", "lb_badge_highres", "lb_btn_zoom_100", "lb_btn_zoom_fit",
    "lb_btn_open_ext", "lb_btn_toggle_mark", "lb_btn_prev", "lb_btn_next", "lb_hint_bar", "lb_upscale_note",
    "btn_bitrot_audit", "btn_restructure", "restruct_title", "restruct_desc", "restruct_folder_lbl",
    "restruct_layout_lbl", "restruct_opt_0", "restruct_opt_1", "restruct_opt_2", "restruct_opt_3",
    "restruct_dry", "restruct_apply", "restruct_done", "restruct_done_dry", "bitrot_running", "bitrot_no_db",
    "bitrot_done_ok", "bitrot_done_warn", "rb_win_title", "rb_ro_win_title", "rb_hdr_title",
    "rb_ro_hdr_title", "rb_hdr_sub", "rb_ro_hdr_sub", "rb_col_date", "rb_col_type", "rb_col_count",
    "rb_col_file", "rb_btn_revert", "rb_btn_close", "rb_locating", "rb_zero_batches", "rb_lifo_locked",
    "rb_lifo_ready", "rb_ro_info", "rb_warn_select", "rb_confirm_msg", "rb_done_msg", "rb_reverting_title",
    "rb_reverting_prep", "sim_win_title", "sim_cluster_cnt", "sim_hdr_info", "sim_lbl_scoring",
    "sim_lbl_scored_done", "sim_auto_running", "sim_chk_open_eyes", "sim_chk_write_xmp",
    "sim_open_eyes_warn_title", "sim_open_eyes_warn_msg", "sim_btn_auto_all", "sim_btn_auto_clones",
    "sim_clones_confirm_title", "sim_clones_confirm_msg", "sim_clones_running", "sim_clones_done_msg",
    "sim_clones_none_msg", "sim_btn_keep_best", "sim_btn_keep_all", "sim_btn_discard_all", "sim_btn_prev",
    "sim_btn_next", "sim_btn_confirm", "sim_btn_open_media", "sim_badge_keep", "sim_badge_discard",
    "sim_best_tag", "sim_preview_unavail", "sim_meta_score", "rpt_title", "rpt_h1", "rpt_coll_lbl",
    "rpt_seal", "rpt_preserved", "rpt_volume", "rpt_dups", "rpt_hygiene", "rpt_docs", "rpt_sims",
    "rpt_src_status", "rpt_status_copy", "rpt_status_move", "rpt_status_dry", "rpt_chart_title",
    "rpt_no_chrono", "rpt_loc_title", "rpt_col_city", "rpt_col_cnt", "rpt_no_gps", "rpt_trips_title",
    "rpt_col_period", "rpt_col_trip_loc", "rpt_no_trips", "rpt_ba_title", "rpt_ba_col_metric",
    "rpt_ba_col_before", "rpt_ba_col_after", "rpt_ba_total_files", "rpt_ba_total_vol", "rpt_ba_photos",
    "rpt_ba_videos", "rpt_ba_audio", "rpt_ba_other", "rpt_ba_clean_lib", "rpt_ba_quarantine_docs",
    "rpt_ba_reclaimed", "rpt_footer_1", "rpt_footer_2", "rpt_items_unit", "rpt_closing_line", "btn_pause", "btn_resume",
    "btn_cancel_exec", "status_paused", "status_cancelling", "status_cancelled", "status_cancelled_no_report", "confirm_cancel_exec",
    "downloads_exec_title", "downloads_exec_msg", "resume_prompt_title", "resume_prompt_msg",
    "revert_prompt_title", "revert_prompt_msg", "revert_done_msg", "btn_resume_cancelled", "dedup_title",
    "dedup_subtitle", "dedup_scan_btn", "dedup_cancel_btn", "dedup_status_ready", "dedup_status_scanning",
    "dedup_status_done", "dedup_col_file", "dedup_col_size", "dedup_col_folder", "dedup_col_match",
    "dedup_nothing_found", "msg_no_report_catalog_short", "restruct_link_refused",
};

// Points into the source tree through a build-time macro, so the tests read the JSON files
// themselves and not the copies embedded in the program. That gives the embedding test two
// independent sides to compare.
const fs::path kTextDir = fs::path(KESTRIX_SOURCE_DIR) / "resources" / "i18n";

// Returns the texts as written on disk, before the loader adds the version to the titles. A file
// that is absent leaves the stream failed, and parse then throws instead of giving back an empty
// object.
nlohmann::ordered_json stored_file(std::string_view iso) {
  std::ifstream in(kTextDir / (std::string(iso) + ".json"));
  return nlohmann::ordered_json::parse(in);
}

// Keeps the order of the entries, so comparing two results catches a key that moved as well as one
// that was added, lost or renamed.
std::vector<std::string> keys_of(const I18nLanguage& language) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : language.entries()) keys.push_back(k);
  return keys;
}

// Collects into a set because a translation may use its placeholders in another order or repeat
// one: "{tot} / {cur}" and "{cur} / {tot}" count as equal. For a list the names of all entries are
// pooled, so it does not matter which entry holds a name.
std::set<std::string> names_in(const I18nValue& value) {
  std::set<std::string> names;
  auto add = [&](const std::string& text) {
    for (auto& n : placeholder_names(text)) names.insert(n);
  };
  if (auto* text = std::get_if<std::string>(&value)) {
    add(*text);
  } else {
    for (const auto& entry : std::get<I18nList>(value)) add(entry);
  }
  return names;
}

// Every key of English, in the same order, with the same placeholder names and list lengths.
void expect_matches_english(const I18nLanguage& language) {
  // The key lists must be equal before the loop starts, since the loop pairs entries of both
  // languages by position alone. A failed ASSERT leaves only this helper; the calling test goes on
  // with its next language.
  const I18nLanguage& en = I18N().english();
  ASSERT_EQ(keys_of(language), keys_of(en)) << language.name();
  for (std::size_t i = 0; i < en.size(); ++i) {
    const auto& [key, value] = language.entries()[i];
    const I18nValue& english = en.entries()[i].second;
    // The variant index tells a single text from a list, so a key that is a list in English has to
    // be a list in the translation as well.
    EXPECT_EQ(value.index(), english.index()) << language.name() << " " << key;
    EXPECT_EQ(names_in(value), names_in(english)) << language.name() << " " << key;
    if (auto* list = std::get_if<I18nList>(&value)) {
      // Callers pick a list entry by its position, as in t_list(...)[0], so a translated list
      // needs as many entries as the English one.
      EXPECT_EQ(list->size(), std::get<I18nList>(english).size()) << language.name() << " " << key;
    }
  }
}

// Meant for keys that hold a single text. On a list std::get throws std::bad_variant_access, which
// gtest reports as a failure of the running test.
std::string text_of(const I18nValue& v) { return std::get<std::string>(v); }

}  // namespace

// ---- the table as a whole ------------------------------------------------------------------

TEST(I18nTable, AllTenLanguagesHoldEveryKeyInTableOrder) {
  // All absent files are gathered before the test is skipped, so the message names the whole set
  // and not just the first gap. The skip has to come before the table checks, because those demand
  // that the loaded names equal the full language list.
  std::vector<std::string> missing;
  for (const auto& [name, iso] : LANG_TO_ISO_CODE) {
    if (!fs::exists(kTextDir / (std::string(iso) + ".json"))) missing.emplace_back(iso);
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& iso : missing) list += " " + iso + ".json";
    GTEST_SKIP() << "language files not written yet:" << list;
  }
  const I18nTable& table = I18N();
  std::vector<std::string> names;
  for (const auto& [name, iso] : LANG_TO_ISO_CODE) names.emplace_back(name);
  // Compares names and order in one step. It is an ASSERT because the checks per language below
  // say little when a language is absent or out of place.
  ASSERT_EQ(table.language_names(), names);
  for (const auto& language : table.languages()) {
    SCOPED_TRACE(language.name());
    // The same total is checked for kTableKeys below. Adding or removing a key therefore means
    // changing both numbers, the key list and each language file together.
    EXPECT_EQ(language.size(), 383u);
    expect_matches_english(language);
    // Fixed lengths catch what a comparison with English cannot: an entry dropped from every
    // language at once. Going through t_list also shows that the language name leads to its own
    // lists.
    EXPECT_EQ(t_list(language.name(), "struct_opts_photos").size(), 4u);
    EXPECT_EQ(t_list(language.name(), "struct_opts_movies").size(), 4u);
    EXPECT_EQ(t_list(language.name(), "struct_opts_audio").size(), 5u);
  }
}

TEST(I18nTable, EnglishHasTheKeysOfTheTableInOrder) {
  // The count guards the list written out above, and the comparison after it guards the English
  // texts. Without the count, a key deleted from both places would go unnoticed.
  EXPECT_EQ(kTableKeys.size(), 383u);
  EXPECT_EQ(keys_of(I18N().english()), kTableKeys);
  for (const auto& key : kTableKeys) {
    // Key names are limited to lower-case ASCII letters, digits and underscores. The loader is
    // held to a similar rule further down, where "Msg-1" is refused for its capital letter and
    // hyphen.
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    })) << key;
  }
}

TEST(I18nTable, EveryPresentLanguageMatchesEnglish) {
  const I18nTable& table = I18N();
  // This test also works on a partial set of languages, unlike the first one, so it asks for at
  // least one language and requires English to be in front.
  ASSERT_GE(table.size(), 1u);
  EXPECT_EQ(table.languages().front().name(), "English");
  // Present languages keep table order.
  std::size_t last = 0;
  for (const auto& language : table.languages()) {
    // Finds the place of the language in the full list. Places may have gaps but must not go down:
    // 0, 2, 5 passes, while 0, 5, 2 fails at the last step because 2 is less than 5.
    auto it = std::find_if(LANG_TO_ISO_CODE.begin(), LANG_TO_ISO_CODE.end(),
                           [&](const auto& p) { return p.first == language.name(); });
    // Has to stop the test here, because the end iterator would be dereferenced for the code a few
    // lines below.
    ASSERT_NE(it, LANG_TO_ISO_CODE.end());
    std::size_t pos = static_cast<std::size_t>(it - LANG_TO_ISO_CODE.begin());
    EXPECT_GE(pos, last);
    last = pos;
    EXPECT_EQ(language.iso(), it->second);
    SCOPED_TRACE(language.name());
    expect_matches_english(language);
  }
}

TEST(I18nTable, EveryTextFileIsEmbeddedAsItStands) {
  // Two sets of codes are built, one from the folder and one from the embedded data, and compared
  // at the end. That catches both a new file that was never embedded and an embedded one whose
  // file is gone.
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(kTextDir)) {
    if (entry.path().extension() == ".json") on_disk.insert(entry.path().stem().string());
  }
  std::set<std::string> embedded;
  for (const auto& file : i18n_embedded::embedded_language_files()) {
    embedded.insert(file.iso);
    // Built with an explicit size, so a zero byte inside the data would not cut the comparison
    // short.
    std::string bytes(reinterpret_cast<const char*>(file.data), file.size);
    EXPECT_EQ(bytes, test::read_file(kTextDir / (std::string(file.iso) + ".json"))) << file.iso;
    // One zero byte follows the text and is not counted in size, so the array behind data has to
    // be size + 1 bytes long. Reading this index relies on that extra byte.
    EXPECT_EQ(file.data[file.size], 0);
  }
  EXPECT_EQ(embedded, on_disk);
  for (const auto& iso : on_disk) {
    EXPECT_NE(I18N().find(std::string(LANG_TO_ISO_CODE[0].first)), nullptr);
    // A JSON file whose name is not one of the language codes fails here, so the folder cannot
    // hold other .json files beside the language texts.
    bool listed = std::any_of(LANG_TO_ISO_CODE.begin(), LANG_TO_ISO_CODE.end(),
                              [&](const auto& p) { return p.second == iso; });
    EXPECT_TRUE(listed) << iso;
  }
}

TEST(I18nTable, TitlesAreComposedFromTheVersion) {
  for (const auto& language : I18N().languages()) {
    SCOPED_TRACE(language.name());
    // The raw file is needed for the comparison because the loaded table already holds the
    // finished titles. Both texts are stored as a beginning only: "HDR (" becomes "HDR (", then
    // the version, then ")".
    auto stored = stored_file(language.iso());
    const std::string title = text_of(*language.find("title"));
    const std::string header = text_of(*language.find("priv_hdr_title"));
    EXPECT_EQ(title, stored["title"].get<std::string>() + std::string(APP_VERSION));
    EXPECT_EQ(header, stored["priv_hdr_title"].get<std::string>() + std::string(APP_VERSION) + ")");
    EXPECT_TRUE(title.starts_with("Kestrix — ")) << title;
    // The space before the version comes from the stored text, not from the loader, so a
    // translator who trims the end of "title" breaks this check.
    EXPECT_TRUE(title.ends_with(" " + std::string(APP_VERSION))) << title;
    // The finished title must be usable without named values, hence no placeholder may be left in
    // it.
    EXPECT_TRUE(placeholder_names(title).empty());
  }
  EXPECT_EQ(t_text("English", "priv_hdr_title"),
            "🔒 PRIVACY, DATA PROTECTION & TERMS OF USE (" + std::string(APP_VERSION) + ")");
}

TEST(I18nTable, FileNamePrefixesPerLanguage) {
  const std::map<std::string, std::string> photo = {
      {"English", "photo"}, {"Português (BR/PT)", "foto"}, {"Español", "foto"}, {"Français", "photo"},
      {"Italiano", "foto"}, {"Türkçe", "fotograf"},       {"Bahasa Indonesia", "foto"}, {"日本語", "photo"},
      {"中文 (简体)", "photo"}, {"हिन्दी", "photo"}};
  for (const auto& language : I18N().languages()) {
    // map::at throws for a name that is not in the map, so a new language fails this test until
    // its photo prefix is added above. Several languages share a prefix, which is fine: only the
    // value per language is fixed.
    EXPECT_EQ(text_of(*language.find("prefix_photo")), photo.at(language.name())) << language.name();
    EXPECT_EQ(text_of(*language.find("prefix_video")), "video") << language.name();
  }
}

TEST(I18nTable, LanguageCodes) {
  // The number of languages is fixed here. An unknown or empty name yields "en" instead of an
  // error, in step with the lookups, which answer such names from the English texts.
  EXPECT_EQ(LANG_TO_ISO_CODE.size(), 10u);
  EXPECT_EQ(lang_iso_code("日本語"), "ja");
  EXPECT_EQ(lang_iso_code("हिन्दी"), "hi");
  EXPECT_EQ(lang_iso_code("Klingon"), "en");
  EXPECT_EQ(lang_iso_code(""), "en");
}

// ---- lookup --------------------------------------------------------------------------------

TEST(TLookup, Cases) {
  // The template exactly as stored. It is the expected answer both when no values are passed,
  // since nothing is filled then, and when filling fails, since a half-filled text such as
  // "Cluster 2 of {tot}" must not reach the screen.
  const std::string raw_cluster = "Cluster {cur} of {tot} ({n} items)";
  // The cases fix the order of fallbacks: an unknown language is answered from English, and an
  // unknown key comes back as its own name. Only a failed filling writes a warning, and that
  // warning names the language as the caller passed it, so "Klingon" appears although English
  // supplied the text.
  struct Case {
    const char* name;
    std::string lang;
    std::string key;
    I18nArgs args;
    std::string expected;
    std::string warning;  // expected standard-error text
  } cases[] = {
      {"plain text", "English", "msg_error", {}, "Error", ""},
      {"unknown language falls back to English", "Klingon", "msg_error", {}, "Error", ""},
      {"empty language name", "", "msg_error", {}, "Error", ""},
      {"missing key gives the key", "English", "no_such_key_anywhere", {}, "no_such_key_anywhere", ""},
      {"missing key in another language", "日本語", "no_such_key_anywhere", {{"n", 1}}, "no_such_key_anywhere", ""},
      {"filled", "English", "sim_cluster_cnt", {{"cur", 2}, {"tot", 5}, {"n", 3}}, "Cluster 2 of 5 (3 items)", ""},
      {"no values: raw template", "English", "sim_cluster_cnt", {}, raw_cluster, ""},
      {"unused named value is ignored", "English", "msg_error", {{"n", 3}}, "Error", ""},
      {"missing value", "English", "sim_cluster_cnt", {{"cur", 2}}, raw_cluster,
       "[I18N FORMAT WARNING] Key 'sim_cluster_cnt' in 'English': 'tot'\n"},
      {"missing value, language named as passed", "Klingon", "sim_cluster_cnt", {{"cur", 2}, {"n", 1}}, raw_cluster,
       "[I18N FORMAT WARNING] Key 'sim_cluster_cnt' in 'Klingon': 'tot'\n"},
      {".2f .1f and plain values", "English", "space_info",
       {{"files", 10}, {"size_gb", 1.234}, {"speed_mbs", 55.27}, {"eta", "3m"}, {"free_gb", 100}},
       "Sources: 10 files (1.23 GB) | Speed: 55.3 MB/s | ETA: ~3m | Free Dest: 100.00 GB", ""},
      {".0f rounds half to even", "English", "sim_meta_score", {{"score", 86.5}}, "Score: 86", ""},
      {".0f of a whole number", "English", "sim_meta_score", {{"score", 91}}, "Score: 91", ""},
      {"number format for a text fails", "English", "sim_meta_score", {{"score", "high"}}, "Score: {score:.0f}",
       "[I18N FORMAT WARNING] Key 'sim_meta_score' in 'English': Unknown format code 'f' for object of type "
       "'str'\n"},
      {"boolean and decimal shown as written", "English", "upd_err_conn", {{"err", true}}, 
       "Unable to check updates right now: True", ""},
      {"text values are not parsed again", "English", "cur_confirm_isolate", {{"n", 2}, {"dest", "{x} & }"}},
       "Move 2 selected item(s) from the library to '{x} & }'?", ""},
  };
  for (const auto& c : cases) {
    // Created before the lookup so that it sees the warning, and anew for each case so that one
    // case's output cannot leak into the next. The text is read before the checks, which keeps the
    // comparison to what the lookup wrote.
    test::CaptureStderr err;
    I18nValue v = t_lookup(c.lang, c.key, c.args);
    std::string written = err.text();
    // Must hold before std::get is used on the value. Being an ASSERT, it ends the whole loop, so
    // later cases are not run after a failure here.
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.name;
    EXPECT_EQ(std::get<std::string>(v), c.expected) << c.name;
    EXPECT_EQ(written, c.warning) << c.name;
  }
}

TEST(TLookup, ListsComeBackUnchangedEvenWithNamedValues) {
  const I18nValue* stored = I18N().english().find("struct_opts_audio");
  // Stops the test on a null pointer, because the stored value is dereferenced below.
  ASSERT_NE(stored, nullptr);
  I18nValue v = t_lookup("English", "struct_opts_audio", {{"n", 1}, {"x", "y"}});
  ASSERT_TRUE(std::holds_alternative<I18nList>(v));
  EXPECT_EQ(std::get<I18nList>(v).size(), 5u);
  // Named values have no effect on a list: the result equals the stored one entry by entry.
  EXPECT_EQ(v, *stored);
  EXPECT_EQ(std::get<I18nList>(v)[0], "Music and Audiobooks (Automatic Smart Separation)");
  EXPECT_EQ(t_list("Klingon", "struct_opts_photos")[0], "Year / Numeric Month [YYYY / MM] (Default)");
  // The two typed lookups treat the wrong kind of value differently. t_text gives the key when the
  // value is a list, while t_list wraps a single text into a list with one entry.
  EXPECT_EQ(t_text("English", "struct_opts_audio"), "struct_opts_audio");
  EXPECT_EQ(t_list("English", "msg_error"), I18nList{"Error"});
}

TEST(TLookup, OtherLanguagesAnswerFromTheirOwnTexts) {
  for (const auto& language : I18N().languages()) {
    // Compares with the language's own stored text, so an answer taken from English by mistake
    // shows up wherever the two texts differ.
    EXPECT_EQ(t_lookup(language.name(), "msg_error"), *language.find("msg_error")) << language.name();
    std::string filled = t_text(language.name(), "sim_cluster_cnt", {{"cur", 2}, {"tot", 5}, {"n", 3}});
    // A failed filling returns the raw template with its braces, so a leftover "{" reveals it.
    // Looking for the 5 then shows that the value of "tot" really arrived, whatever the word order
    // of the language.
    EXPECT_EQ(filled.find('{'), std::string::npos) << language.name() << ": " << filled;
    EXPECT_NE(filled.find('5'), std::string::npos) << language.name() << ": " << filled;
  }
}

TEST(TLookup, SafeFromManyThreadsAtFirstUse) {
  // Sized in advance so that each thread writes to its own element and the vector never
  // reallocates while threads run. No lock is needed for that reason.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run; captured
    // by reference, threads could write to the wrong slot.
    threads.emplace_back([&, i] { results[i] = t_text("English", "rb_done_msg", {{"rev", i}, {"err", 0}}); });
  }
  // All threads must be joined before the results are read, and a std::thread that is still
  // joinable when destroyed ends the program.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], "Rollback completed!\n✔ Restored: " + std::to_string(i) + "\n✖ Errors: 0");
  }
}

TEST(Fonts, InterfaceFamilyPerLanguageAndInstalledAliases) {
  EXPECT_EQ(get_ui_font_family("日本語"), "Yu Gothic UI");
  EXPECT_EQ(get_ui_font_family("中文 (简体)"), "Microsoft YaHei UI");
  EXPECT_EQ(get_ui_font_family("हिन्दी"), "Nirmala UI");
  // The name must match in full: "日本" is only the start of "日本語" and gets the default family, as
  // do an empty and an unknown name.
  for (const char* other : {"Türkçe", "", "English", "Klingon", "日本"}) EXPECT_EQ(get_ui_font_family(other), "Segoe UI");
  EXPECT_EQ(map_font_family("Segoe UI"), "DejaVu Sans");
  EXPECT_EQ(map_font_family("Consolas"), "DejaVu Sans Mono");
  EXPECT_EQ(map_font_family("Yu Gothic UI"), "Noto Sans CJK JP");
  EXPECT_EQ(map_font_family("Microsoft YaHei UI"), "Noto Sans CJK SC");
  EXPECT_EQ(map_font_family("Microsoft YaHei"), "Noto Sans CJK SC");
  EXPECT_EQ(map_font_family("Nirmala UI"), "Noto Sans Devanagari");
  // A family without an alias comes back unchanged, so mapping a name that is already an installed
  // one, or an unknown one, does no harm.
  EXPECT_EQ(map_font_family("Courier"), "Courier");
}

// ---- loading -------------------------------------------------------------------------------

namespace {
// A small file that the loader accepts: it has the required title and a "struct_opts_audio" list
// of exactly 5 entries. It lacks most real keys, which shows that completeness is checked by the
// table tests above and not while loading.
const std::string kMinimalEnglish =
    R"({"title": "Kestrix — Test ", "msg": "Hello {name}", "priv_hdr_title": "HDR (",
        "struct_opts_audio": ["a", "b", "c", "d", "e"]})";
}

TEST(I18nLoad, BuildsLanguagesInTableOrderAndSkipsAbsentOnes) {
  // Japanese is passed first on purpose. The result still lists English first, because the order
  // follows the language list and not the input. Keys, by contrast, keep the order of their file,
  // as the check on keys_of shows.
  I18nTable table = load_i18n_table({{"ja", kMinimalEnglish}, {"en", kMinimalEnglish}});
  EXPECT_EQ(table.language_names(), (std::vector<std::string>{"English", "日本語"}));
  EXPECT_EQ(table.find("Türkçe"), nullptr);
  const I18nLanguage& en = table.english();
  EXPECT_EQ(keys_of(en), (std::vector<std::string>{"title", "msg", "priv_hdr_title", "struct_opts_audio"}));
  EXPECT_EQ(text_of(*en.find("title")), "Kestrix — Test " + std::string(APP_VERSION));
  EXPECT_EQ(text_of(*en.find("priv_hdr_title")), "HDR (" + std::string(APP_VERSION) + ")");
  EXPECT_EQ(text_of(*en.find("msg")), "Hello {name}");
}

TEST(I18nLoad, BrokenFilesAreRefusedLoudly) {
  // Each case breaks one rule. A repeated key is valid for a plain JSON parse, so the loader has
  // to notice it by itself. The last case is an ordinary string literal because a raw one would
  // keep "\xff" as four characters; as a byte, 0xFF never occurs in valid UTF-8.
  struct Case {
    std::string iso;
    std::string json;
    std::string problem;
  } cases[] = {
      {"pt", R"({"title": "Kestrix — ", "priv_hdr_title": "x", "msg": "a",})", "not valid JSON"},
      {"pt", R"(["title"])", "the top level must be an object"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "msg": "a", "msg": "b"})", "key 'msg' appears more than once"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "struct_opts_audio": ["a", "b"]})", "must be a list of 5 texts"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "struct_opts_photos": ["a", "b", "c", 4]})", "list of texts"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "msg": 3})", "must be a text"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "msg": ["a"]})", "must be a text"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "Msg-1": "a"})", "key 'Msg-1'"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "msg": "open {brace"})", "key 'msg': expected '}'"},
      {"pt", R"({"title": "a", "priv_hdr_title": "b", "msg": "{0} files"})", "key 'msg': Replacement index 0"},
      {"pt", R"({"priv_hdr_title": "b"})", "key 'title' is missing"},
      {"xx", kMinimalEnglish, "no interface language has this code"},
      {"pt", "{\"title\": \"\xff\", \"priv_hdr_title\": \"b\"}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    try {
      // Sound English texts go along with every broken file, so a refusal for lacking English
      // cannot hide the problem under test.
      load_i18n_table({{"en", kMinimalEnglish}, {c.iso, c.json}});
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const I18nDataError& e) {
      std::string what = e.what();
      // The message has to lead a translator to the spot, so it must name the file by its code as
      // well as the problem.
      EXPECT_NE(what.find("resources/i18n/" + c.iso + ".json"), std::string::npos) << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << what;
    }
  }
  // Unknown languages are answered from English, so a table without it is refused even when its
  // other files are sound.
  EXPECT_THROW(load_i18n_table({{"pt", kMinimalEnglish}}), I18nDataError);  // no English
  EXPECT_THROW(load_i18n_table({}), I18nDataError);
}

// ---- filling placeholders ------------------------------------------------------------------

TEST(I18nFormat, FillsNamedPlaceholders) {
  // Rounding works on the exact double. 2.675 is stored slightly below that value and gives 2.67,
  // whereas 0.25, 0.5 and 1.5 are true ties and go to the even digit: 0.2, 0 and 2. Without a
  // format, a whole double keeps its ".0", and a boolean reads True or False but counts as 1.0
  // under ".1f".
  struct Case {
    std::string tmpl;
    I18nArgs args;
    std::string expected;
  } cases[] = {
      {"{a}", {{"a", 5}}, "5"},
      {"{a}", {{"a", -7LL}}, "-7"},
      {"{a}", {{"a", 1.5}}, "1.5"},
      {"{a}", {{"a", 100.0}}, "100.0"},
      {"{a}", {{"a", true}}, "True"},
      {"{a}", {{"a", false}}, "False"},
      {"{a}", {{"a", "text"}}, "text"},
      {"{a:}", {{"a", 2.5}}, "2.5"},
      {"{a:.2f}", {{"a", 100}}, "100.00"},
      {"{a:.2f}", {{"a", 2.675}}, "2.67"},
      {"{a:.2f}", {{"a", 1.005}}, "1.00"},
      {"{a:.2f}", {{"a", -0.001}}, "-0.00"},
      {"{a:.1f}", {{"a", 0.25}}, "0.2"},
      {"{a:.1f}", {{"a", true}}, "1.0"},
      {"{a:.0f}", {{"a", 0.5}}, "0"},
      {"{a:.0f}", {{"a", 1.5}}, "2"},
      {"{a:f}", {{"a", 1.5}}, "1.500000"},
      {"{a:.2F}", {{"a", 1.0 / 0.0}}, "INF"},
      {"{a:.2f}", {{"a", 0.0 / 0.0}}, "nan"},
      {"{{a}} {a}}}", {{"a", 1}}, "{a} 1}"},
      {"{a}{a}", {{"a", 1}, {"a", 2}}, "22"},
      {"no placeholders {{}}", {{"a", 1}}, "no placeholders {}"},
      {"{é}", {{"é", "ok"}}, "ok"},
  };
  // Doubled braces stand for one literal brace. In "{{a}} {a}}}" the first part gives "{a}", the
  // field gives 1 and the last two braces give "}", so the result is "{a} 1}". When a name is
  // passed twice, the later value wins, which is why "{a}{a}" gives "22".
  for (const auto& c : cases) EXPECT_EQ(format_named(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST(I18nFormat, RefusesWhatItCannotFill) {
  // The messages tell near misses apart: "x{" ends right after the brace, while "{a" ends inside a
  // field. Positional fields such as "{}" and "{0}" are refused because only named values exist.
  struct Case {
    std::string tmpl;
    I18nArgs args;
    std::string message;
  } cases[] = {
      {"{b}", {{"a", 1}}, "'b'"},
      {"{}", {{"a", 1}}, "Replacement index 0 out of range for positional args tuple"},
      {"{0}", {{"a", 1}}, "Replacement index 0 out of range for positional args tuple"},
      {"{a", {{"a", 1}}, "expected '}' before end of string"},
      {"x{", {{"a", 1}}, "Single '{' encountered in format string"},
      {"x}", {{"a", 1}}, "Single '}' encountered in format string"},
      {"{a:.2f}", {{"a", "t"}}, "Unknown format code 'f' for object of type 'str'"},
      {"{a:>5}", {{"a", 1}}, "Unsupported format specification '>5'"},
      {"{a:.f}", {{"a", 1}}, "Format specifier missing precision"},
      {"{a:.999f}", {{"a", 1}}, "precision too big"},
      {"{a!r}", {{"a", 1}}, "conversion is not supported"},
      {"{a.real}", {{"a", 1}}, "attribute or index access is not supported"},
      {"{a:{w}}", {{"a", 1}, {"w", 3}}, "nested replacement fields are not supported"},
  };
  for (const auto& c : cases) {
    try {
      format_named(c.tmpl, c.args);
      ADD_FAILURE() << "filled: " << c.tmpl;
    } catch (const I18nFormatError& e) {
      // Searches for the expected words inside the message, so extra context around them is
      // allowed. The same wording appears in the warnings that t_lookup writes, so changing it
      // here affects the lookup cases too.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.tmpl << " -> " << e.what();
    }
  }
}

TEST(I18nFormat, PlaceholderNamesInOrderOfFirstUse) {
  // The second "{b}" adds nothing and the format after "a" is dropped. "{{c}}" is literal text,
  // not a placeholder, so "c" is not reported.
  EXPECT_EQ(placeholder_names("{b} {a:.2f} {b} {{c}}"), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(placeholder_names("plain").empty());
  // Text that could not be filled by name throws here as well, so names_in cannot pass over a
  // positional field in a translation.
  EXPECT_THROW(placeholder_names("{}"), I18nFormatError);
}

TEST(I18nFormat, ShortestDecimalText) {
  // The expected texts have just enough digits to read back as the same double. Exponents start
  // below 0.0001 and from 1e16 on, with at least two exponent digits, as in "1e-05". Plain numbers
  // keep a ".0" to show that they are not integers, and negative zero keeps its sign.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},       {1.234, "1.234"},   {100.0, "100.0"},  {0.0, "0.0"},         {-0.0, "-0.0"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e16, "1e+16"},   {1.5e16, "1.5e+16"},  {1e300 * 1.5, "1.5e+300"},
      {1234567890123456.0, "1234567890123456.0"}, {-2.5, "-2.5"}, {5e-324, "5e-324"},  {1.0 / 0.0, "inf"},
      {-1.0 / 0.0, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_float_text(c.v), c.text) << c.text;
}
