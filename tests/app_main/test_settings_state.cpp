// The settings file, the settings mirror and the execution snapshot on the real main window: what
// a start applies of a stored file, what a save writes, and what a run freezes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/platform/thread.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/pointer_click.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The real main window with two replacements: folder dialogs are answered from a script, and the
// check for an incomplete session is empty, so neither waits for a user.
class StateApp : public KestrixApp {
 public:
  // The base constructor has already run when this body starts, so the scripted dialogs serve only
  // what happens after construction. The raw pointer is taken before the move because ownership
  // then passes to the window; it must not be used once the window has let go of the dialogs.
  StateApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _check_incomplete_session_on_startup() override {}
  ScriptedWindowDialogs* dialogs = nullptr;
};

// Reads the choices from the widget itself, as a Tcl list, so a layout name containing spaces
// stays one entry.
std::vector<std::string> entries(KestrixApp& app, const std::string& combo) {
  std::vector<std::string> out;
  for (const auto& o : app.call({combo, "cget", "-values"}).as_list()) out.push_back(o.str());
  return out;
}

// The combobox answers -1 when its text is not one of its values, so a caller can see that case
// too.
long current_of(KestrixApp& app, const std::string& combo) { return static_cast<long>(app.call({combo, "current"}).as_int()); }

// Asks the listbox rather than app.source_dirs, which lets a test compare what is shown with what
// is held.
std::vector<std::string> listed_sources(KestrixApp& app) {
  std::vector<std::string> out;
  for (const auto& o : app.call({app.list_src, "get", 0, "end"}).as_list()) out.push_back(o.str());
  return out;
}

// A stored record with every member set to a value that differs from the constructor's default.
JsonValue full_record(const std::string& dst) {
  // The destination is spliced into the JSON text without escaping, so it must not contain quotes
  // or backslashes.
  return json_loads(R"({
    "schema_version": 2, "app_version": "v6.0.2", "source_dirs": [], "dst_dir": ")" + dst + R"(",
    "client_name": "Ana", "profile": "music", "struct_idx": 4, "coll_suffix": "Songs",
    "copy_only": true, "dry_run": true, "shutdown": true, "include_photos": false, "include_videos": true,
    "cinema_nfo_poster": false, "cinema_online_assist": true, "opensub_api_key": "plain-key",
    "exec_p1_ingest": false, "batch_p2_docs": true, "batch_p3_sim": false,
    "language": "Español", "theme": "Metal", "open_eyes_enabled": true})");
}

}  // namespace

class SettingsStateTest : public test::FreshHome {
 protected:
  // The members below are initialised before this body runs, so logs is already set here. The
  // folder has to exist before a test writes a settings file by hand, ahead of any window.
  SettingsStateTest() { fs::create_directories(logs); }
  // Takes a parsed value and therefore can only write well-formed JSON; tests of damaged files
  // write their text directly. An empty path stands for the main settings file.
  void store(const JsonValue& record, const fs::path& where = {}) {
    test::write_file(where.empty() ? state : where, json_dumps(record, json_indented_form()));
  }
  // The two paths below are built from this one, and members are initialised in declaration order,
  // so it has to stay first.
  const fs::path logs = home / ".kestrix_logs";
  const fs::path state = logs / "kestrix_state.json";
  const fs::path backup = logs / "kestrix_state.json.bak";
};

// ------------------------------------------------------------------------------------- load

TEST_F(SettingsStateTest, AFullRecordIsAppliedToTheWholeWindow) {
  store(full_record("/media/Music"));
  StateApp app;
  EXPECT_EQ(app.current_lang.get(), "Español");
  EXPECT_EQ(app.eval(app.combo_lang, "get"), "Español");
  EXPECT_EQ(app.eval("wm", "title", "."), t_text("Español", "title"));  // the texts follow at the end
  EXPECT_EQ(app.current_theme, "Metal");
  EXPECT_EQ(app.t_cfg.name(), "Metal");
  EXPECT_EQ(app.eval(app.combo_theme, "get"), "Metal");
  EXPECT_EQ(app.eval(".", "cget", "-bg"), std::string(app.t_cfg.at("bg_root")));
  EXPECT_EQ(app.var_dst.get(), "/media/Music");
  EXPECT_EQ(app.var_client_name.get(), "Ana");
  EXPECT_EQ(app.var_profile.get(), "music");
  EXPECT_EQ(entries(app, app.combo_struct).size(), 5u);  // the music layouts
  // Index 4 exists only in the five music layouts. Against the four photo layouts it would be cut
  // to 3, so this also shows that the profile is applied before the index.
  EXPECT_EQ(current_of(app, app.combo_struct), 4);
  EXPECT_EQ(app.var_coll_suffix.get(), "Songs");
  EXPECT_TRUE(app.var_copy_only.get());
  EXPECT_TRUE(app.var_dry_run.get());
  EXPECT_FALSE(app.var_shutdown.get());  // never carried over
  EXPECT_FALSE(app.var_include_photos.get());
  EXPECT_TRUE(app.var_include_videos.get());
  EXPECT_FALSE(app.var_cinema_nfo_poster.get());
  EXPECT_TRUE(app.var_cinema_online_assist.get());
  EXPECT_EQ(app.var_opensub_api_key.get(), "plain-key");  // a legacy plain key is taken as it is
  EXPECT_FALSE(app.var_exec_p1.get());
  EXPECT_FALSE(app.var_exec_p2.get());  // music has no document pass
  EXPECT_FALSE(app.var_exec_p3.get());
  EXPECT_TRUE(app.open_eyes_enabled);
  EXPECT_FALSE(app._restoring_state);
  // The load itself rewrote nothing.
  EXPECT_EQ(json_loads(test::read_file(state)), full_record("/media/Music"));
  // A backup comes from a save over an existing file, so its absence confirms that loading did not
  // save.
  EXPECT_FALSE(fs::exists(backup));
  // The mirror follows the applied values.
  EXPECT_EQ(app.settings_mirror.get().profile, "music");
  EXPECT_TRUE(app.settings_mirror.get().dry_run);
  EXPECT_EQ(app.settings_mirror.get().struct_idx, 4);
}

// Each row is a partial record: members it leaves out keep the window's defaults, and a value that
// is refused is skipped without stopping the rest. The default photos profile has four layouts, so
// an index of 99 ends at 3, while -1 and 2.5 both leave 0.
TEST_F(SettingsStateTest, LoadRulesTable) {
  struct Case {
    const char* name;
    const char* record;
    std::function<void(StateApp&)> check;
  };
  const Case cases[] = {
      {"struct_idx past the end selects the last entry", R"({"struct_idx": 99})",
       [](StateApp& a) { EXPECT_EQ(current_of(a, a.combo_struct), 3); }},
      {"struct_idx inside the list", R"({"struct_idx": 2})",
       [](StateApp& a) { EXPECT_EQ(current_of(a, a.combo_struct), 2); }},
      {"struct_idx -1 selects the first", R"({"struct_idx": -1})",
       [](StateApp& a) { EXPECT_EQ(current_of(a, a.combo_struct), 0); }},
      {"struct_idx true and 2.5 are ignored", R"({"struct_idx": true, "profile": "photos"})",
       [](StateApp& a) { EXPECT_EQ(current_of(a, a.combo_struct), 0); }},
      {"struct_idx 2.5 is ignored", R"({"struct_idx": 2.5})",
       [](StateApp& a) { EXPECT_EQ(current_of(a, a.combo_struct), 0); }},
      {"shutdown is forced off", R"({"shutdown": true})", [](StateApp& a) { EXPECT_FALSE(a.var_shutdown.get()); }},
      {"movies drops the document pass", R"({"profile": "movies", "batch_p2_docs": true})",
       [](StateApp& a) {
         // The stored true for the document pass loses to the profile: movies has no such pass,
         // whatever the record says.
         EXPECT_EQ(a.var_profile.get(), "movies");
         EXPECT_FALSE(a.var_exec_p2.get());
         EXPECT_EQ(a.var_coll_suffix.get(), "media");  // a restore leaves the suffix alone
         EXPECT_EQ(entries(a, a.combo_struct).size(), 4u);
       }},
      {"both media off switches photos on", R"({"include_photos": false, "include_videos": false})",
       [](StateApp& a) {
         EXPECT_TRUE(a.var_include_photos.get());
         EXPECT_FALSE(a.var_include_videos.get());
       }},
      {"a blank suffix leaves the suffix", R"({"coll_suffix": "   "})",
       [](StateApp& a) { EXPECT_EQ(a.var_coll_suffix.get(), "media"); }},
      {"a suffix with blanks is applied without them", R"({"coll_suffix": "  Family  "})",
       [](StateApp& a) { EXPECT_EQ(a.var_coll_suffix.get(), "Family"); }},
      {"options only from real booleans", R"({"copy_only": 1, "dry_run": "true", "include_videos": 0})",
       [](StateApp& a) {
         // The numbers 1 and 0 and the text "true" are not JSON booleans, so the defaults stay:
         // off, off, and videos on even though 0 was stored.
         EXPECT_FALSE(a.var_copy_only.get());
         EXPECT_FALSE(a.var_dry_run.get());
         EXPECT_TRUE(a.var_include_videos.get());
       }},
      {"open eyes from any non-empty text", R"({"open_eyes_enabled": "no"})",
       [](StateApp& a) { EXPECT_TRUE(a.open_eyes_enabled); }},
      {"open eyes false for zero", R"({"open_eyes_enabled": 0})", [](StateApp& a) { EXPECT_FALSE(a.open_eyes_enabled); }},
      {"an unknown profile keeps photos", R"({"profile": "Movies", "batch_p2_docs": true})",
       [](StateApp& a) {
         // Profile names are compared with their case, so "Movies" is not "movies". The window
         // stays on photos, and because photos has a document pass the stored true for it is kept.
         EXPECT_EQ(a.var_profile.get(), "photos");
         EXPECT_TRUE(a.var_exec_p2.get());
       }},
      {"a number as language is no language", R"({"language": 5, "theme": "Glacial", "dst_dir": "/x"})",
       [](StateApp& a) {
         // A number is passed over quietly and the theme and destination after it are still
         // applied; an array in the same place ends the whole application, as a later test shows.
         EXPECT_EQ(a.current_lang.get(), "English");
         EXPECT_EQ(a.current_theme, "Glacial");
         EXPECT_EQ(a.var_dst.get(), "/x");
       }},
      {"a language of another case is no language", R"({"language": "english", "theme": "dark"})",
       [](StateApp& a) {
         // Language names must match in case. Dark is also the theme a window has without a stored
         // one.
         EXPECT_EQ(a.current_lang.get(), "English");
         EXPECT_EQ(a.current_theme, "Dark");
       }},
      {"destination and client as stored", R"({"dst_dir": "  /media/Lib  ", "client_name": " C "})",
       [](StateApp& a) {
         // Loading keeps the surrounding blanks. They are trimmed later, when the value is saved
         // or put into a snapshot.
         EXPECT_EQ(a.var_dst.get(), "  /media/Lib  ");
         EXPECT_EQ(a.var_client_name.get(), " C ");
       }},
      {"members of another type are ignored", R"({"dst_dir": 5, "client_name": null, "source_dirs": "/a"})",
       [](StateApp& a) {
         // A plain text under source_dirs is not treated as a list of one folder.
         EXPECT_EQ(a.var_dst.get(), "");
         EXPECT_TRUE(a.source_dirs.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(state, c.record);
    // Capturing has to begin before the window is built, because the load happens during
    // construction.
    test::CaptureStderr err;
    {
      // The inner scope destroys the window before the captured text is read, so messages from its
      // teardown count as well, and no two windows of this table are alive together.
      StateApp app;
      c.check(app);
      EXPECT_FALSE(app._restoring_state);
    }
    // Every row must be silent: a refused value is no reason for a warning on the terminal.
    EXPECT_EQ(err.text(), "");
  }
}

// The order of application is the loader's, not the file's: dst_dir stands before language in the
// text, yet it is not applied once the language has stopped the load.
TEST_F(SettingsStateTest, ALanguageThatIsAnArrayEndsTheApplicationBeforeTheTheme) {
  test::write_file(state, R"({"dst_dir": "/media/Lib", "language": ["Español"], "theme": "Metal",
                              "open_eyes_enabled": true})");
  test::AppLogCapture log;
  test::CaptureStderr err;
  StateApp app;
  const std::string text = err.text();
  const std::string path = state.string();
  // The JSON itself is well formed; the message still carries the parse label because the wrong
  // type is reported the same way as a broken file. The log gets its own wording without the
  // label.
  EXPECT_EQ(text, "[STATE LOAD PARSE WARNING] Invalid state file '" + path + "': 'language' is an array, not a language name\n");
  EXPECT_EQ(log.starting_with("Invalid state values in "),
            std::vector<std::string>{"Invalid state values in '" + path + "': 'language' is an array, not a language name"});
  EXPECT_EQ(app.current_lang.get(), "English");
  EXPECT_EQ(app.current_theme, "Dark");      // not applied
  EXPECT_EQ(app.var_dst.get(), "");          // nor anything after it
  EXPECT_FALSE(app.open_eyes_enabled);
  // The flag has to be cleared on this early exit too. If it stayed set, later saves would return
  // without writing, and the user's changes would be lost silently.
  EXPECT_FALSE(app._restoring_state);
  // Saves work again at once.
  app.var_dst.set("/after");
  app._save_app_state();
  EXPECT_EQ(json_loads(test::read_file(state))["dst_dir"], "/after");
}

// Fourteen entries are stored and only the first ten, src0 to src9, are considered. Folders 3 and
// 7 do not exist, which leaves 8. Dropping the missing ones first would let src10 and src11 move
// up and give 10. The duplicate and the nested path lie beyond the cap, so they do not reach the
// window either.
TEST_F(SettingsStateTest, SourceFoldersAreCappedAtTenBeforeMissingOnesAreDropped) {
  JsonValue dirs = JsonValue::array();
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const fs::path d = home / ("src" + std::to_string(i));
    if (i != 3 && i != 7) fs::create_directories(d);
    if (i < 10 && i != 3 && i != 7) expected.push_back(d.string());
    dirs.push_back(d.string());
  }
  dirs.push_back((home / "src1").string());        // a duplicate
  dirs.push_back((home / "src2" / "inner").string());  // inside another
  store(JsonValue{{"source_dirs", dirs}});
  StateApp app;
  EXPECT_EQ(app.source_dirs, expected);
  EXPECT_EQ(app.source_dirs.size(), 8u);
  EXPECT_EQ(listed_sources(app).size(), 8u);
}

TEST_F(SettingsStateTest, AWrappedKeyRoundTripsAndOneThatDoesNotOpenComesBackEmpty) {
  {
    StateApp app;
    // The blanks around the key are trimmed on the way to the file, so the second window reads
    // back "s3cret" alone.
    app.var_opensub_api_key.set("  s3cret  ");
    app._save_app_state();
  }
  const std::string stored = json_loads(test::read_file(state))["opensub_api_key"].get<std::string>();
  EXPECT_EQ(stored.rfind("DPAPI_V1:", 0), 0u);
  // The prefix alone would not prove that the key was wrapped; the plain text must not appear
  // anywhere in the stored value.
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  {
    StateApp app;
    EXPECT_EQ(app.var_opensub_api_key.get(), "s3cret");
  }
  // A token made with another key (another user): empty, with the unwrap's own warning.
  test::TempDir other;
  const std::string foreign = dpapi_encrypt_text("x", DPAPI_DEFAULT_ENTROPY, other.str());
  store(JsonValue{{"opensub_api_key", foreign}});
  test::AppLogCapture log;
  StateApp app;
  EXPECT_EQ(app.var_opensub_api_key.get(), "");
  // Exactly one warning: the failure is reported once, and the start goes on with an empty key.
  EXPECT_EQ(log.starting_with("Failed to decrypt DPAPI_V1 secret: ").size(), 1u);
}

// Which file a start uses. The main file is tried first, then the backup, and each row lists the
// messages expected on both channels in order. Messages are matched by prefix, so a row can leave
// out the end of a long one, but their number must be exact.
TEST_F(SettingsStateTest, CandidatesTable) {
  const std::string main_path = state.string();
  const std::string bak_path = backup.string();
  const std::string good_backup = R"({"dst_dir": "/from/backup"})";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string applied_dst;  // "" when nothing was applied
    std::vector<std::string> stderr_prefixes;
    std::vector<std::string> log_prefixes;
  };
  const Case cases[] = {
      {"no file, no backup", [] {}, "", {}, {}},
      {"invalid JSON, valid backup",
       [&] {
         // The text stops after 12 characters, so the value is missed at offset 12, which is
         // column 13 in the message.
         test::write_file(state, "{\"dst_dir\": ");
         test::write_file(backup, good_backup);
       },
       "/from/backup",
       {"[STATE LOAD PARSE WARNING] Invalid state file '" + main_path + "': Expecting value: line 1 column 13 (char 12)\n"},
       {"Corrupted/invalid state file '" + main_path + "': Expecting value: line 1 column 13 (char 12)",
        "Recovered Kestrix state from backup '" + bak_path + "'."}},
      {"an array, valid backup",
       [&] {
         // Valid JSON that is not an object is no settings record. It is passed over without a
         // parse warning, and only the recovery is logged.
         test::write_file(state, "[1, 2]");
         test::write_file(backup, good_backup);
       },
       "/from/backup",
       {},
       {"Recovered Kestrix state from backup '" + bak_path + "'."}},
      {"an empty object: nothing applied, the backup not read",
       [&] {
         // An empty object is a usable record that happens to set nothing, so the search ends here
         // and the good backup stays unread.
         test::write_file(state, "{}");
         test::write_file(backup, good_backup);
       },
       "",
       {},
       {}},
      {"not UTF-8, backup an array",
       [&] {
         // A lone byte E9 is é in Latin-1 but an incomplete sequence in UTF-8. The backup is valid
         // JSON holding a text, so it is skipped silently and only the main file is reported.
         test::write_file(state, "{\"dst_dir\": \"\xE9\"}");
         test::write_file(backup, "\"text\"");
       },
       "",
       {"[STATE LOAD PARSE WARNING] Invalid state file '" + main_path + "': 'utf-8' codec can't decode byte 0xe9"},
       {"Corrupted/invalid state file '" + main_path + "': 'utf-8' codec can't decode byte 0xe9"}},
      {"unreadable file, valid backup",
       [&] {
         // A folder in the file's place fails on reading, not on parsing, hence the I/O label. The
         // backup is still tried afterwards.
         fs::create_directory(state);
         test::write_file(backup, good_backup);
       },
       "/from/backup",
       {"[STATE LOAD I/O WARNING] Cannot read '" + main_path + "': Is a directory\n"},
       {"Cannot read state candidate '" + main_path + "': Is a directory",
        "Recovered Kestrix state from backup '" + bak_path + "'."}},
      {"a FIFO no one writes, valid backup",
       [&] {
         // Opening a FIFO for reading normally waits for a writer, so the type has to be
         // recognised before any such wait; otherwise this row would hang rather than fail.
         ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
         test::write_file(backup, good_backup);
       },
       "/from/backup",
       {"[STATE LOAD I/O WARNING] Cannot read '" + main_path + "': Not a regular file\n"},
       {"Cannot read state candidate '" + main_path + "': Not a regular file",
        "Recovered Kestrix state from backup '" + bak_path + "'."}},
      {"a device that never ends, no backup",
       [&] { fs::create_symlink("/dev/zero", state); },
       "",
       {"[STATE LOAD I/O WARNING] Cannot read '" + main_path + "': Not a regular file\n"},
       {"Cannot read state candidate '" + main_path + "': Not a regular file"}},
      {"only a backup",
       [&] { test::write_file(backup, good_backup); },
       "/from/backup",
       {},
       {"Recovered Kestrix state from backup '" + bak_path + "'."}},
      {"both invalid",
       [&] {
         // Both candidates are tried and both are reported, main file first. The backup's text
         // ends where a comma or a closing brace is due, hence its different message.
         test::write_file(state, "nope");
         test::write_file(backup, "{\"a\": 1");
       },
       "",
       {"[STATE LOAD PARSE WARNING] Invalid state file '" + main_path + "': Expecting value",
        "[STATE LOAD PARSE WARNING] Invalid state file '" + bak_path + "': Expecting ',' delimiter"},
       {"Corrupted/invalid state file '" + main_path + "': Expecting value",
        "Corrupted/invalid state file '" + bak_path + "': Expecting ',' delimiter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows leave a folder, a FIFO or a link behind, so the removal has to cope with each
    // kind. For the link to the device, only the link is deleted.
    fs::remove_all(state);
    fs::remove_all(backup);
    c.make();
    test::AppLogCapture log;
    test::CaptureStderr err;
    StateApp app;
    const std::string text = err.text();
    EXPECT_EQ(app.var_dst.get(), c.applied_dst);
    std::vector<std::string> lines;
    // Splits the text but keeps each line's newline, so an expected prefix ending in one also
    // fixes where the line ends. For "a\nb" the pieces are "a\n" and "b"; the last piece needs no
    // newline, because substr stops at the end of the text.
    for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
      q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      lines.push_back(text.substr(p, q - p + 1));
    }
    // The counts are asserted before the loop, since it indexes both vectors with the same number.
    ASSERT_EQ(lines.size(), c.stderr_prefixes.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.stderr_prefixes[i], 0), 0u) << lines[i];
    std::vector<std::string> logged;
    for (const auto& l : log.lines()) {
      // The log also receives lines on other subjects. Lines naming the settings file pass this
      // filter through the word in its name.
      if (l.find("state") != std::string::npos || l.find("State") != std::string::npos) {
        logged.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
      }
    }
    ASSERT_EQ(logged.size(), c.log_prefixes.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(logged[i].rfind(c.log_prefixes[i], 0), 0u) << logged[i];
  }
}

// ------------------------------------------------------------------------------------- save

TEST_F(SettingsStateTest, TheSavedFileByteForByteAndTheBackupOneGenerationBack) {
  StateApp app;
  EXPECT_FALSE(fs::exists(state));  // a start without a file writes none
  app.source_dirs = {"/home/u/Fotos caf\u00e9", "/home/u/\xE9t\u00e9", "/home/u/\U0001F600 party"};
  app.var_dst.set("  /media/Library ");
  app.var_client_name.set("Ana ");
  app.var_profile.set("movies");
  app(app.combo_struct, "current", 2);
  app.var_coll_suffix.set(" cinema ");
  app.var_copy_only.set(true);
  // A save records the shutdown choice as it is; it is the load that forces it off.
  app.var_shutdown.set(true);
  app.var_include_videos.set(false);
  app.var_exec_p2.set(false);
  app.current_lang.set("Fran\u00e7ais");
  app.current_theme = "Glacial";
  app.open_eyes_enabled = true;
  app._save_app_state();
  // Compared as raw text, so the member order, the two-space indent, the ASCII escapes and the
  // missing newline at the end are all fixed. The blanks set above around the destination, client
  // and suffix are gone.
  const std::string golden =
      "{\n"
      "  \"schema_version\": 2,\n"
      "  \"app_version\": \"v6.0.2\",\n"
      "  \"source_dirs\": [\n"
      "    \"/home/u/Fotos caf\\u00e9\",\n"
      "    \"/home/u/\\udce9t\\u00e9\",\n"
      "    \"/home/u/\\ud83d\\ude00 party\"\n"
      "  ],\n"
      "  \"dst_dir\": \"/media/Library\",\n"
      "  \"client_name\": \"Ana\",\n"
      "  \"profile\": \"movies\",\n"
      "  \"struct_idx\": 2,\n"
      "  \"coll_suffix\": \"cinema\",\n"
      "  \"copy_only\": true,\n"
      "  \"dry_run\": false,\n"
      "  \"shutdown\": true,\n"
      "  \"include_photos\": true,\n"
      "  \"include_videos\": false,\n"
      "  \"cinema_nfo_poster\": true,\n"
      "  \"cinema_online_assist\": false,\n"
      "  \"opensub_api_key\": \"\",\n"
      "  \"exec_p1_ingest\": true,\n"
      "  \"batch_p2_docs\": false,\n"
      "  \"batch_p3_sim\": true,\n"
      "  \"language\": \"Fran\\u00e7ais\",\n"
      "  \"theme\": \"Glacial\",\n"
      "  \"open_eyes_enabled\": true\n"
      "}";
  EXPECT_EQ(test::read_file(state), golden);
  EXPECT_FALSE(fs::exists(backup));  // the first save has nothing to keep

  app.var_dst.set("/second");
  app._save_app_state();
  // The backup is the previous file byte for byte, not a fresh rendering of the settings.
  EXPECT_EQ(test::read_file(backup), golden);
  EXPECT_EQ(json_loads(test::read_file(state))["dst_dir"], "/second");
  const std::string second = test::read_file(state);
  app.var_dst.set("/third");
  app._save_app_state();
  // After the third save the backup holds the second file and the first is gone: one generation is
  // kept, not a history.
  EXPECT_EQ(test::read_file(backup), second);

  // The Latin-1 name reads back as the same bytes.
  EXPECT_EQ(json_loads(test::read_file(state))["source_dirs"][1].get<std::string>(), std::string("/home/u/\xE9t\u00e9"));
  // No staging file is left beside them.
  int files = 0;
  // Adds one for each file name that contains the word, since the comparison yields 0 or 1.
  for (const auto& e : fs::directory_iterator(logs)) files += e.path().filename().string().find("staging") != std::string::npos;
  EXPECT_EQ(files, 0);
}

// A settings file the start could not take (damaged, or far over the settings cap) never replaces
// the backup it was recovered from: the next save keeps that backup as it is, and a save over a
// sound file refreshes it again.
TEST_F(SettingsStateTest, ASaveOverAFileTheStartRefusedKeepsTheBackup) {
  const std::string good_backup = R"({"dst_dir": "/from/backup"})";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"damaged", [&] { test::write_file(state, "{\"dst_dir\": "); }},
      {"oversized", [&] {
         // Sparse: 64 MiB on the books, nothing on the disk; a copy of it would be written out whole.
         test::write_file(state, "");
         // Resizing needs an existing file, which is why an empty one is written first. The shift
         // is done in the wide unsigned type that file sizes use.
         fs::resize_file(state, std::uintmax_t{64} << 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state);
    // Written anew for each row, because the second save of the previous row has replaced it.
    test::write_file(backup, good_backup);
    c.make();
    test::CaptureStderr err;
    test::AppLogCapture log;
    StateApp app;
    EXPECT_EQ(app.var_dst.get(), "/from/backup");
    app.var_dst.set("/chosen");
    // This save replaces the refused file with a sound one. The backup is left alone and that is
    // logged once, so the only good older copy survives.
    app._save_app_state();
    EXPECT_EQ(json_loads(test::read_file(state))["dst_dir"], "/chosen");
    EXPECT_EQ(test::read_file(backup), good_backup);
    EXPECT_EQ(log.starting_with("Could not refresh backup '" + state.string() + ".bak': ").size(), 1u);
    // The file on disk is now the one written just before, which is sound, so it is copied over
    // the old backup. The destination did not change in between, so both files then say "/chosen".
    app._save_app_state();
    EXPECT_EQ(json_loads(test::read_file(backup))["dst_dir"], "/chosen");
  }
}

TEST_F(SettingsStateTest, AWriteErrorIsReportedAndTheWindowGoesOn) {
  StateApp app;
  // Made only after the window has started, so the load sees no file and just the save meets the
  // obstacle. A file cannot be renamed over a folder, and the content inside lets the test see
  // that nothing was cleared away.
  fs::create_directories(state / "occupied");  // the file's place is a non-empty folder
  test::AppLogCapture log;
  test::CaptureStderr err;
  app._save_app_state();
  const std::string text = err.text();
  const std::string prefix = "[STATE SAVE I/O WARNING] Failed persisting '" + state.string() + "': ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // One newline means one message: the failure is not reported a second time from another level.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(log.starting_with("Failed persisting state '" + state.string() + "': ").size(), 1u);
  EXPECT_TRUE(fs::is_directory(state / "occupied"));
}

TEST_F(SettingsStateTest, AFifoInPlaceOfTheStateFileOpensTheWindowWithTheDefaults) {
  // No writer ever opens the FIFO: a reader that waited for one would never return.
  ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
  test::CaptureStderr err;
  StateApp app;
  EXPECT_EQ(err.text(), "[STATE LOAD I/O WARNING] Cannot read '" + state.string() + "': Not a regular file\n");
  EXPECT_EQ(app.current_lang.get(), "English");
  EXPECT_EQ(app.current_theme, "Dark");
  EXPECT_EQ(app.var_dst.get(), "");
  // The list widget exists, so the start went past the failed read and built the window.
  EXPECT_EQ(app.call({"winfo", "exists", app.list_src}).as_int(), 1);
  // Nothing replaced the FIFO at the start; the user's save does.
  struct stat st {};
  // lstat looks at the entry itself and does not open it, so checking the FIFO cannot block.
  ASSERT_EQ(::lstat(state.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(backup));
  app.var_dst.set("/media/Saved");
  app._save_app_state();
  // The status is taken without following links, which proves that a regular file now stands in
  // the FIFO's place, not that something was written into the FIFO.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  EXPECT_EQ(json_load_file(state.string())["dst_dir"], "/media/Saved");
}

TEST_F(SettingsStateTest, NothingIsWrittenWhileAStoredStateIsApplied) {
  StateApp app;
  // Set by hand to stand in for a load in progress. The save must return without touching the
  // disk, since a half-applied window would otherwise overwrite the record being read.
  app._restoring_state = true;
  app._save_app_state();
  EXPECT_FALSE(fs::exists(state));
  app._restoring_state = false;
  app._save_app_state();
  EXPECT_TRUE(fs::exists(state));
}

// ------------------------------------------------------------------ the real window restarted

TEST_F(SettingsStateTest, ProfileLanguageAndThemeChosenInTheWindowSurviveARestart) {
  {
    StateApp app;
    MainWindowWidgets& w = app.ui;
    // A click reaches the button only once it is on the screen, so events are processed until it
    // is mapped.
    test::pump_until(app, [&] { return app.eval("winfo", "ismapped", w.btn_prof_movies->path()) == "1"; });
    test::click_rounded_button(app, *w.btn_prof_movies);
    // Setting a combobox from a script does not send the selection event, so it is generated on
    // the next line; without it the handler would not run and the language would stay as it was.
    app(w.combo_lang, "set", "Español");
    app("event", "generate", w.combo_lang, "<<ComboboxSelected>>");
    app(w.combo_theme, "set", "Glacial");
    app("event", "generate", w.combo_theme, "<<ComboboxSelected>>");
    app.update();
    EXPECT_EQ(app.var_profile.get(), "movies");
    EXPECT_EQ(app.current_lang.get(), "Español");
    EXPECT_EQ(app.current_theme, "Glacial");
    // The title-bar close button.
    app.call({app.eval("wm", "protocol", ".", "WM_DELETE_WINDOW")});
    // The handler was fetched from the window and called as the window manager would. No main
    // window may remain, although the C++ object is still in scope, and the settings have to be on
    // disk by now.
    EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  }
  StateApp again;
  MainWindowWidgets& w = again.ui;
  EXPECT_EQ(again.var_profile.get(), "movies");
  const I18nList movies = t_list("Español", "struct_opts_movies");
  // The layouts depend on both the profile and the language, so the list is right only if both
  // were restored.
  EXPECT_EQ(entries(again, w.combo_struct), std::vector<std::string>(movies.begin(), movies.end()));
  EXPECT_EQ(again.eval(w.combo_lang, "get"), "Español");
  EXPECT_EQ(again.eval("wm", "title", "."), t_text("Español", "title"));
  EXPECT_EQ(w.btn_execute_org->_text, t_text("Español", "btn_execute_org"));
  EXPECT_EQ(again.eval(w.combo_theme, "get"), "Glacial");
  EXPECT_EQ(again.eval(".", "cget", "-bg"), std::string(find_palette("Glacial")->at("bg_root")));
}

// ----------------------------------------------------------------------- snapshot and mirror

TEST_F(SettingsStateTest, ASnapshotIgnoresLaterEditsAndTheLastOneIsPublished) {
  StateApp app;
  EXPECT_EQ(app._last_known_snapshot.get(), nullptr);
  app.source_dirs = {"/s1"};
  app.var_dst.set(" /lib ");
  app.var_coll_suffix.set("CON");
  app.var_opensub_api_key.set(" k ");
  // The snapshot turns the -1 of an unknown layout into 0, so a run always gets an index from the
  // list's start and not a negative one.
  app(app.combo_struct, "set", "no such layout");  // the list answers -1
  const ExecutionSnapshot first = app._capture_execution_snapshot();
  EXPECT_EQ(first.dst_root, "/lib");
  // CON is a reserved device name on Windows, so it is no usable folder suffix and the default
  // takes its place.
  EXPECT_EQ(first.coll_suffix, "media");
  EXPECT_EQ(first.struct_idx, 0);
  EXPECT_EQ(first.opensub_api_key, "k");
  EXPECT_EQ(first.prefix_photo, t_text("English", "prefix_photo"));
  ASSERT_NE(app._last_known_snapshot.get(), nullptr);
  EXPECT_EQ(*app._last_known_snapshot.get(), first);

  app.var_dst.set("/elsewhere");
  app.source_dirs.push_back("/s2");
  EXPECT_EQ(first.dst_root, "/lib");
  EXPECT_EQ(first.source_dirs, std::vector<std::string>{"/s1"});
  // Publishing happens on capture, not on edits, so the last known snapshot still shows the
  // earlier destination.
  EXPECT_EQ(app._last_known_snapshot.get()->dst_root, "/lib");

  app.current_lang.set("Português (BR/PT)");
  const ExecutionSnapshot second = app._capture_execution_snapshot();
  EXPECT_EQ(second.lang, "Português (BR/PT)");
  // The prefixes are resolved from the language when the snapshot is taken; a later change of
  // language does not rename files within a run.
  EXPECT_EQ(second.prefix_photo, t_text("Português (BR/PT)", "prefix_photo"));
  EXPECT_EQ(second.prefix_video, t_text("Português (BR/PT)", "prefix_video"));
  EXPECT_NE(second.prefix_photo, "photo");
  EXPECT_EQ(second.dst_root, "/elsewhere");
  EXPECT_EQ(*app._last_known_snapshot.get(), second);
  EXPECT_EQ(first.dst_root, "/lib");
}

TEST_F(SettingsStateTest, WorkersReadTheSettingsThroughTheMirror) {
  StateApp app;
  // A tick of the window's own check box writes the variable; the trace updates the mirror.
  app(app.ui.chk_dry, "invoke");
  app.var_dst.set(" /media/Lib ");
  app.var_profile.set("music");
  EXPECT_TRUE(app.settings_mirror.get().dry_run);
  ExecutionSnapshot seen;
  std::string error;
  // Captures away from the window's thread, where the values come from the mirror. An exception is
  // carried out as text, so the comparison is made on the test's own thread.
  platform::Thread worker("IngestWorker", [&] {
    try {
      seen = app._capture_execution_snapshot();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Joining first is what makes it sound to read seen and error here, since the worker writes both
  // without a lock.
  worker.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(seen.dry_run);
  EXPECT_EQ(seen.dst_root, "/media/Lib");
  EXPECT_EQ(seen.profile, "music");
  EXPECT_EQ(*app._last_known_snapshot.get(), seen);
  // A source folder added through the window reaches the mirror with the save it requests.
  fs::create_directories(home / "Pics");
  // The answer has to be in place before the click, because the click itself opens the dialog and
  // takes it.
  app.dialogs->answer_directory((home / "Pics").string());
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", app.ui.btn_add_src->path()) == "1"; });
  test::click_rounded_button(app, *app.ui.btn_add_src);
  EXPECT_EQ(app.settings_mirror.get().source_dirs, std::vector<std::string>{(home / "Pics").string()});
}

TEST_F(SettingsStateTest, TheCatalogPathSettlesTheClientNameAndLeavesTheNamingToTheLocator) {
  StateApp app;
  const std::string dst = (home / "Lib").string();
  const std::string plain = dst + "/media_catalog.db";
  EXPECT_EQ(app._get_catalog_db_path(dst, "media", std::nullopt, false), plain);
  // An empty name counts as no name. With the client field empty too, the catalog lies directly in
  // the destination.
  EXPECT_EQ(app._get_catalog_db_path(dst, "media", std::string(), false), plain);

  // Without a name the client field decides, on a worker through the mirror.
  app.var_client_name.set(" Ana ");
  const std::string in_client = dst + "/Ana/Ana - media_catalog.db";
  EXPECT_EQ(app._get_catalog_db_path(dst, "media", std::nullopt, false), in_client);
  // With false as the last argument the path is only worked out; the worker's call below passes
  // true and creates the client folder.
  EXPECT_FALSE(fs::exists(home / "Lib" / "Ana"));
  std::string from_worker;
  platform::Thread worker("IngestWorker", [&] { from_worker = app._get_catalog_db_path(dst, "media", std::nullopt, true); });
  worker.join();
  EXPECT_EQ(from_worker, in_client);
  EXPECT_TRUE(fs::is_directory(home / "Lib" / "Ana"));
  // A given name wins over the field.
  EXPECT_EQ(app._get_catalog_db_path(dst, "media", std::string("Bo"), false), dst + "/Bo/Bo - media_catalog.db");

  // The locator's errors reach the caller: a file where the client folder belongs.
  test::write_file(home / "Lib" / "Cy", "x");
  // Creating the folder is what fails here, so the last argument has to be true.
  EXPECT_ANY_THROW(app._get_catalog_db_path(dst, "media", std::string("Cy"), true));
}
