// scripts/check-layers: the source tree keeps its levels, and an include that runs back up, or an
// engine folder that reaches Tk or a window folder, or a window that writes a journal line, fails
// the check with the file and the line.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using kestrix::test::TempDir;
using kestrix::test::write_file;

namespace {

// One finished run of the check, as run_check() returns it. A test needs both halves: the status
// tells pass from fail, and the output tells whether the failure is the planted one rather than
// some other fault of the tree.
struct CheckRun {
  // Keeps -1 when the pipe cannot be opened, and run_check() also gives -1 when the shell did not
  // exit normally. The tests expect 0 or 1, so a check that never ran can pass neither as a lawful
  // tree nor as a found violation.
  int status = -1;
  // Standard output and standard error in one text, because the command ends in 2>&1. The
  // expectation of an empty output on success therefore covers both streams, and the newline count
  // further down includes the closing line from the error stream.
  std::string output;
};

// Runs the check on `root` and waits for it to end.
CheckRun run_check(const fs::path& root) {
  // The script comes from the real source tree, while `root` is the tree it judges, so a planted
  // tree needs no copy of the script. The single quotes keep a path with spaces one shell word;
  // neither path may hold a single quote. Starting with a std::string makes each + a string
  // concatenation instead of a sum of two char pointers.
  const std::string command = std::string("'") + KESTRIX_SOURCE_DIR + "/scripts/check-layers' '" + root.string() + "' 2>&1";
  CheckRun run;
  FILE* pipe = popen(command.c_str(), "r");
  // Without a pipe there is nothing to read or close. The default result goes back, and the
  // caller's expectation on the status reports the failure.
  if (pipe == nullptr) return run;
  // The output is drained to its end before pclose(). Closing earlier could end the script with
  // SIGPIPE in the middle of a long report, and the status would then no longer be the check's own
  // verdict. A report longer than 4096 bytes arrives in several rounds, each appended with its
  // exact count, so the buffer needs no terminating zero.
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // pclose() waits for the shell and returns a wait status, not the exit code.
  const int wait_status = pclose(pipe);
  // On Linux an exit code of 1 arrives as the wait status 256, and WEXITSTATUS turns it back into
  // 1. A shell killed by a signal has no exit code, and pclose()'s own -1 is no normal exit
  // either, so both become -1. A script that the shell cannot find gives 127, which is again
  // neither of the expected values.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// One source file below src/kestrix/ of `root`, with the given lines.
void plant(const fs::path& root, const std::string& file, const std::string& text) {
  // `file` may run through several folders. For instance "ingest/transfer/safe_transfer.cpp" lands
  // in src/kestrix/ingest/transfer/ below `root`, the place the level table knows it by.
  const fs::path path = root / "src" / "kestrix" / file;
  // A tree starts empty, so the folders must be made before the file is written. Folders that
  // exist already are no error, which lets a test plant several files one after another in the
  // same tree, even in the same folder.
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

// The check's verdict on a planted tree: `status`, and for a failure a report that starts with
// `starts` and says `says`; a pass says nothing.
void expect_verdict(const CheckRun& run, int status, const std::string& starts, const std::string& says) {
  // The expectations here do not stop the test, so one failed run shows a wrong status and a
  // missing text together, each with the complete report beside it.
  EXPECT_EQ(run.status, status) << run.output;
  if (status == 0) {
    // Success must be silent. A notice printed beside exit code 0 fails the case too, so a check
    // that grumbles about a lawful tree but still passes it is noticed.
    EXPECT_EQ(run.output, "");
  } else {
    // rfind() with position 0 looks for `starts` at the very beginning and gives 0 there or npos.
    // The first reported line must therefore concern the expected file; a report that names
    // another file first fails even if the right line follows.
    EXPECT_EQ(run.output.rfind(starts, 0), 0u) << run.output;
    // `says` may stand anywhere in the report, so a case can quote just the part of the message it
    // is about, and further lines do not disturb it.
    EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
  }
}

}  // namespace

// Judges the real sources, not a planted tree, so this test can start to fail through a change to
// an include or a CMakeLists.txt far away from it. The planted cases below show what each rule
// means, and the printed report shows where it was broken.
TEST(CheckLayers, TheSourceTreeKeepsItsLevels) {
  const CheckRun run = run_check(KESTRIX_SOURCE_DIR);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

// Plants one violation into a full copy of the real sources, where the trees of the later suites
// hold a handful of small files. The check has to find a single bad line among the many lawful
// ones and blame no other.
TEST(CheckLayers, AnIncludeThatRunsBackUpIntoTheSourceTreeFailsIt) {
  TempDir tmp;
  // fs::copy() makes the target folder itself but not the folders above it, so `src` has to be
  // there first.
  fs::create_directories(tmp / "src");
  // The header is changed in the copy, so the real tree stays as it is and
  // TheSourceTreeKeepsItsLevels does not depend on the order of the tests.
  fs::copy(fs::path(KESTRIX_SOURCE_DIR) / "src" / "kestrix", tmp / "src/kestrix", fs::copy_options::recursive);
  // The untouched copy has to pass first. Otherwise a failure after the planting could come from
  // the copying, or from a fault already in the sources, and would prove nothing about the planted
  // line. ASSERT ends the test there.
  ASSERT_EQ(run_check(tmp.path()).status, 0);

  // The collection report reaching the pipeline feature class, as it once did for the counts.
  const fs::path report = tmp / "src/kestrix/reports/collection_report.hpp";
  std::string text = kestrix::test::read_file(report);
  // An empty text would mean that the real header was not read, for instance after it moved to
  // another folder. The test would then go on with a file that holds the planted include alone, a
  // weaker case than a violation at the end of a real header.
  ASSERT_FALSE(text.empty());
  // The leading newline puts the include on a line of its own even if the header's last line has
  // no line end. Without it the text could run on behind that last line and not be an include any
  // more.
  text += "\n#include \"kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp\"\n";
  write_file(report, text);

  const CheckRun run = run_check(tmp.path());
  EXPECT_EQ(run.status, 1) << run.output;
  // The expected text stops at the colon before the line number, because that number moves
  // whenever the real header grows or shrinks.
  EXPECT_NE(run.output.find("src/kestrix/reports/collection_report.hpp:"), std::string::npos)
      << run.output;
  // The message names both folders and their kinds, engine and window, rather than two level
  // numbers. The suite below expects the numbers for other steps upwards, such as io_atomic to
  // catalog, where the border between engine and window folders is not crossed.
  EXPECT_NE(run.output.find("includes kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp: the engine "
                            "folder reports includes the window folder app_main_mixins"),
            std::string::npos)
      << run.output;
  // Only the planted line is named (and the closing line on the error stream).
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
}

// One case of the include suite: a single file with a single include, and the verdict expected for
// it. The cases are plain lists in braces, so the order of the fields here is the order of the
// values there. Take care when changing it: two strings that trade places still compile.
struct PlantedInclude {
  std::string name;     // the case's name
  // The folder in this path decides what the include may reach, and a subfolder can differ from
  // the folder around it: dedup_tool/engine is expected to count as an engine folder, while
  // dedup_tool is a window folder. A relative include is followed from here as well, so
  // "../../ui_modals/widgets/rounded_button.hpp" in ingest/transfer/ goes up to src/kestrix/ and
  // down into ui_modals.
  std::string file;     // below src/kestrix/
  // Holds the directive as well as the path, because the spelling of the directive is itself under
  // test: "#  include" with spaces, "#include_next", angle brackets, and a macro in place of a
  // file name.
  std::string include;  // the whole include line
  // The cases use 1 for a violation and 0 for a lawful include. expect_verdict() takes 0 as the
  // pass and looks for a report with anything else.
  int status;           // the check's exit status
  // Quoting the folders or the levels keeps a case from passing on a report about another rule.
  // expect_verdict() does not look at this text when the status is 0.
  std::string says;     // a part of its report ("" when it passes)
};

// Adds nothing to the gtest base; the type ties the parameter struct to a suite name. The other
// parameterised suites need classes of their own because a fixture has one parameter type.
class CheckLayersPlanted : public ::testing::TestWithParam<PlantedInclude> {};

// gtest prints a case by its name.
void PrintTo(const PlantedInclude& c, std::ostream* os) { *os << c.name; }

// Builds a tree of two files for a case and runs the check on it once. Traced for
// platform_includes_io_atomic: platform/files.cpp gets the include of kestrix/io_atomic/paths.hpp,
// the check has to exit with 1, the report has to start with "src/kestrix/platform/files.cpp:",
// and it has to say that platform at level 10 includes io_atomic at the higher level 30.
TEST_P(CheckLayersPlanted, ReportsWhatRunsAgainstTheLevels) {
  const PlantedInclude& c = GetParam();
  TempDir tmp;
  // Every tree holds a lawful file beside the planted one.
  plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n#include <vector>\n");
  plant(tmp.path(), c.file, "#pragma once\n" + c.include + "\n");

  // The prefix ends with a colon, so the planted file's name must be followed by one at once. The
  // included file need not exist in the tree: the expected verdicts rest on folder names, as with
  // kestrix/io_atomic/paths.hpp in a tree that has no io_atomic folder.
  expect_verdict(run_check(tmp.path()), c.status, "src/kestrix/" + c.file + ":", c.says);
}

// The function at the end turns a case's name into the test's name, so names must be unique in the
// suite and made of letters, digits and underscores; gtest refuses others. An include may go down
// the levels or stay on one: cluster_review (43) may include reports (43), while reports (43) may
// not include ingest (44). The border between engine and window folders comes on top. A folder
// without a level, such as new_engine, fails even with an include of platform.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLayersPlanted,
    ::testing::Values(
        // An engine folder reaching a window folder, Tk or the Tcl/Tk headers.
        PlantedInclude{"engine_includes_feature_class", "ingest/transfer/safe_transfer.cpp", "#include \"kestrix/app_main_mixins/shared/ui_handoff.hpp\"", 1,
                       "the engine folder ingest includes the window folder app_main_mixins"},
        PlantedInclude{"engine_includes_window", "curation/restructure/restructure_engine.cpp", "#include \"kestrix/ui_modals/widgets/rounded_button.hpp\"",
                       1, "the engine folder curation includes the window folder ui_modals"},
        PlantedInclude{"engine_includes_tk_layer", "undo_engine/undo_engine.cpp", "#include \"kestrix/tk/tcl_interp.hpp\"", 1,
                       "the engine folder undo_engine includes the window folder tk"},
        PlantedInclude{"engine_includes_tk_header", "vault_bridge/vault/secure_shred.cpp", "#include <tk.h>", 1,
                       "the engine folder vault_bridge never uses Tcl/Tk"},
        PlantedInclude{"engine_includes_tcl_header", "picture/image_file.cpp", "#  include <tcl.h>", 1,
                       "the engine folder picture never uses Tcl/Tk"},
        PlantedInclude{"common_layer_includes_window_placement", "io_atomic/paths.cpp", "#include \"kestrix/window_placement/monitors.hpp\"", 1,
                       "the engine folder io_atomic includes the window folder window_placement"},
        PlantedInclude{"dedup_engine_includes_its_window", "dedup_tool/engine/dedup_engine.cpp", "#include \"kestrix/dedup_tool/dedup_window/dedup_window.hpp\"",
                       1, "the engine folder dedup_tool/engine includes the window folder dedup_tool"},
        PlantedInclude{"engine_includes_window_by_a_relative_path", "ingest/transfer/safe_transfer.cpp",
                       "#include \"../../ui_modals/widgets/rounded_button.hpp\"", 1,
                       "includes ../../ui_modals/widgets/rounded_button.hpp (kestrix/ui_modals/widgets/rounded_button.hpp): the "
                       "engine folder ingest includes the window folder ui_modals"},
        PlantedInclude{"engine_includes_feature_class_beside_it", "ingest/transfer/safe_transfer.cpp",
                       "#include \"./../.././app_main_mixins/shared/ui_handoff.hpp\"", 1,
                       "the engine folder ingest includes the window folder app_main_mixins"},
        PlantedInclude{"engine_includes_xlib", "io_atomic/paths.cpp", "#include <X11/Xlib.h>", 1,
                       "includes <X11/Xlib.h>: the engine folder io_atomic never uses X11"},
        PlantedInclude{"platform_includes_xinerama", "platform/files.cpp", "#include <X11/extensions/Xinerama.h>", 1,
                       "the engine folder platform never uses X11"},
        PlantedInclude{"update_manifest_includes_host_contract", "updater/manifest/signed_manifest.cpp", "#include \"kestrix/host_contract/host_records.hpp\"", 1,
                       "the engine folder updater/manifest includes the window folder host_contract"},
        // Every form of an include is read: the toolkit's internal headers, a path that runs
        // back through "..", the angle-bracket form of a project header, and a macro.
        PlantedInclude{"engine_includes_tk_internals", "curation/restructure/restructure_engine.cpp", "#include <tkInt.h>", 1,
                       "the engine folder curation never uses Tcl/Tk"},
        PlantedInclude{"engine_includes_tcl_internals_by_version", "io_atomic/paths.cpp", "#include <tcl8.6/tclInt.h>", 1,
                       "the engine folder io_atomic never uses Tcl/Tk"},
        PlantedInclude{"engine_includes_window_through_dots", "ingest/transfer/safe_transfer.cpp",
                       "#include \"kestrix/ingest/../ui_modals/widgets/widgets.hpp\"", 1,
                       "the engine folder ingest includes the window folder ui_modals"},
        PlantedInclude{"engine_includes_window_in_angle_brackets", "undo_engine/undo_engine.cpp",
                       "#include <kestrix/app_main_mixins/shared/ui_handoff.hpp>", 1,
                       "the engine folder undo_engine includes the window folder app_main_mixins"},
        PlantedInclude{"include_runs_out_of_the_project", "io_atomic/paths.cpp", "#include \"kestrix/../../tests/x.hpp\"", 1,
                       "which leads out of src/kestrix/"},
        PlantedInclude{"include_through_a_macro", "io_atomic/paths.cpp", "#include KESTRIX_WINDOW_HEADER", 1,
                       "an include that names no file between quotes or angle brackets (a macro) cannot be checked"},
        PlantedInclude{"include_next_of_a_window", "platform/files.cpp", "#include_next \"kestrix/tk/tcl_interp.hpp\"", 1,
                       "the engine folder platform includes the window folder tk"},
        // A lower level reaching a higher one.
        PlantedInclude{"platform_includes_io_atomic", "platform/files.cpp", "#include \"kestrix/io_atomic/paths.hpp\"", 1,
                       "platform (level 10) includes io_atomic, a higher level (30)"},
        PlantedInclude{"io_atomic_includes_an_engine_by_a_relative_path", "io_atomic/json_text.cpp",
                       "#include \"../catalog/catalog_paths.hpp\"", 1,
                       "io_atomic (level 30) includes catalog, a higher level (38)"},
        PlantedInclude{"io_atomic_includes_the_picture_layer", "io_atomic/atomic_write.cpp", "#include \"kestrix/picture/image_file.hpp\"", 1,
                       "io_atomic (level 30) includes picture, a higher level (36)"},
        PlantedInclude{"io_atomic_includes_an_engine", "io_atomic/json_text.cpp", "#include \"kestrix/catalog/catalog_paths.hpp\"", 1,
                       "io_atomic (level 30) includes catalog, a higher level (38)"},
        PlantedInclude{"window_includes_feature_class", "ui_modals/dialogs_basic/dialog_texts.cpp",
                       "#include \"kestrix/app_main_mixins/display_state/display_state_mixin.hpp\"", 1,
                       "ui_modals (level 60) includes app_main_mixins, a higher level (70)"},
        PlantedInclude{"host_contract_includes_window", "host_contract/host_protocol.hpp", "#include \"kestrix/ui_modals/widgets/widgets.hpp\"", 1,
                       "host_contract (level 50) includes ui_modals, a higher level (60)"},
        // Inside level 40 the engines stack: each uses only those below it.
        PlantedInclude{"report_includes_the_scan", "reports/collection_report.hpp", "#include \"kestrix/ingest/scan/source_scan.hpp\"", 1,
                       "reports (level 43) includes ingest, a higher level (44)"},
        PlantedInclude{"geocoder_includes_the_thumbnail_store", "geocoder/reverse_geocoder.cpp",
                       "#include \"kestrix/thumb_store/persistent_thumb_store.hpp\"", 1,
                       "geocoder (level 40) includes thumb_store, a higher level (41)"},
        PlantedInclude{"cluster_scoring_includes_the_transfer", "cluster_review/scoring/quality_scoring.cpp",
                       "#include \"kestrix/ingest/transfer/destination_plan.hpp\"", 1,
                       "cluster_review (level 43) includes ingest, a higher level (44)"},
        PlantedInclude{"media_includes_the_report", "media_cinema_audio/audio/album_artwork.cpp", "#include \"kestrix/reports/collection_report.hpp\"", 1,
                       "media_cinema_audio (level 42) includes reports, a higher level (43)"},
        PlantedInclude{"curation_includes_the_curator", "curation/restructure/restructure_engine.cpp",
                       "#include \"kestrix/curator/curator_views/curator_view_sources.hpp\"", 1,
                       "curation (level 45) includes curator, a higher level (46)"},
        PlantedInclude{"undo_engine_includes_the_run_journal", "undo_engine/undo_engine.cpp",
                       "#include \"kestrix/ingest/run_journal/run_journal.hpp\"", 1,
                       "undo_engine (level 40) includes ingest, a higher level (44)"},
        PlantedInclude{"feature_class_includes_application", "app_main_mixins/shared/ui_handoff.hpp", "#include \"kestrix/app_main/kestrix_app.hpp\"", 1,
                       "app_main_mixins (level 70) includes app_main, a higher level (71)"},
        // A folder, or an included path, that the level table does not place.
        PlantedInclude{"folder_without_level", "new_engine/thing.cpp", "#include \"kestrix/platform/clock.hpp\"", 1,
                       "src/kestrix/new_engine/thing.cpp: lies in no folder of the level table"},
        PlantedInclude{"relative_include_out_of_the_tree", "io_atomic/paths.cpp", "#include \"../../../tests/support/temp_dir.hpp\"", 1,
                       "includes \"../../../tests/support/temp_dir.hpp\", which leads out of src/kestrix/"},
        PlantedInclude{"include_without_level", "ingest/scan/source_scan.cpp", "#include \"kestrix/somewhere/else.hpp\"", 1,
                       "includes kestrix/somewhere/else.hpp, which lies in no folder of the level table"},
        // What the levels allow: downwards, along one level, Tk in the window folders.
        PlantedInclude{"window_includes_engine", "ui_modals/restructure_modal/restructure_folders_modal.cpp",
                       "#include \"kestrix/curation/restructure/restructure_engine.hpp\"", 0, ""},
        PlantedInclude{"engine_includes_engine_of_its_level", "cluster_review/scoring/quality_scoring.cpp",
                       "#include \"kestrix/reports/collection_report.hpp\"", 0, ""},
        PlantedInclude{"engine_includes_a_lower_engine_of_level_40", "orchestration/phase1_run.cpp",
                       "#include \"kestrix/reports/collection_report.hpp\"", 0, ""},
        PlantedInclude{"curator_includes_curation", "curator/curator_views/curator_view_sources.cpp",
                       "#include \"kestrix/curation/document_pass/document_pass.hpp\"", 0, ""},
        PlantedInclude{"dedup_engine_includes_transfer", "dedup_tool/engine/dedup_engine.cpp", "#include \"kestrix/io_atomic/transfer/fs_steps.hpp\"", 0, ""},
        PlantedInclude{"engine_includes_its_own_folder_by_a_relative_path", "ingest/transfer/safe_transfer.cpp",
                       "#include \"fs_steps.hpp\"", 0, ""},
        PlantedInclude{"window_placement_includes_xlib", "window_placement/monitor_provider.cpp", "#include <X11/Xlib.h>", 0, ""},
        PlantedInclude{"window_placement_includes_tk_layer", "window_placement/monitors.cpp", "#include \"kestrix/tk/tcl_interp.hpp\"", 0, ""},
        PlantedInclude{"tk_layer_includes_tk_header", "tk/tcl_interp.cpp", "#include <tk.h>", 0, ""},
        PlantedInclude{"application_includes_feature_classes", "app_main/kestrix_app.cpp", "#include \"kestrix/app_main_mixins/app_main_mixins.hpp\"", 0, ""},
        PlantedInclude{"program_includes_application", "main.cpp", "#include \"kestrix/app_main/kestrix_app.hpp\"", 0, ""},
        PlantedInclude{"logging_includes_program_name", "runtime_logging/entry.cpp", "#include \"kestrix/app_info.hpp\"", 0, ""}),
    [](const ::testing::TestParamInfo<PlantedInclude>& info) { return info.param.name; });

// A library includes only the libraries its CMakeLists.txt names, and links none of a higher level.
struct PlantedLibraries {
  std::string name;
  // Pasted behind DEPS as it stands, so it may hold several names with spaces between them, such
  // as "kestrix_catalog kestrix_io_atomic". It makes the difference between a linked and an
  // unlinked library while the other lists stay the same.
  std::string thumbs_links;   // what thumb_store's kestrix_module names after DEPS
  // Goes in as the third line of the file, behind two includes that are lawful without a link to
  // another library. The cases own_library_and_plain_headers and links_a_higher_level put <vector>
  // here, which belongs to no project library, so the include plays no part in their verdict.
  std::string include;        // a line of thumb_store/persistent_thumb_store.cpp
  int status;
  // Names the file too where that matters, since the test itself asks for no more than
  // "src/kestrix/" at the start of the report.
  std::string says;
};

// Stands apart from CheckLayersPlanted because a verdict here depends on two files together, the
// include in the source and the names in the list. The trees of that suite have no CMakeLists.txt,
// and their includes have to be judged by the levels without one.
class CheckLayersLibraries : public ::testing::TestWithParam<PlantedLibraries> {};

// Has to be in the same namespace as its struct, here the global one, for gtest to find it by
// argument-dependent lookup. Without it a failed case would be printed as the raw bytes of the
// struct.
void PrintTo(const PlantedLibraries& c, std::ostream* os) { *os << c.name; }

// Plants five libraries and changes two things per case: what thumb_store links and what its
// source file includes. The fixed lists declare the project libraries that the cases name, so the
// verdict turns on the link itself and not on an unknown name.
TEST_P(CheckLayersLibraries, ReportsAnIncludeOfALibraryNotLinked) {
  const PlantedLibraries& c = GetParam();
  TempDir tmp;
  // Threads::Threads is no project library and has no folder in the level table; the passing cases
  // require that such a name is accepted among the links.
  plant(tmp.path(), "platform/CMakeLists.txt", "kestrix_module(platform DEPS Threads::Threads)\n");
  // The comment line in front must not keep the call from being found. io_atomic stands at level
  // 30 and platform at 10, so this link runs downwards and is lawful.
  plant(tmp.path(), "io_atomic/CMakeLists.txt", "# the common layer\nkestrix_module(io_atomic DEPS kestrix_platform)\n");
  // The DEPS list runs on over a second line, as a CMake call may. The link to kestrix_io_atomic
  // matters for the case reached_only_through_another_library: it gives thumb_store a way to
  // io_atomic that its own list does not name.
  plant(tmp.path(), "catalog/CMakeLists.txt",
        "kestrix_module(catalog DEPS kestrix_io_atomic\n  SQLiteCpp)\n");
  // Lawful by itself, since a window library may link an engine below it. It declares
  // kestrix_ui_modals for the case links_a_higher_level, where thumb_store links back; the message
  // expected there is the one about engine and window folders, whatever else the report holds.
  plant(tmp.path(), "ui_modals/CMakeLists.txt", "kestrix_module(ui_modals DEPS kestrix_thumb_store)\n");
  // For the case named linked this reads kestrix_module(thumb_store DEPS kestrix_catalog
  // kestrix_io_atomic), so both are direct links.
  plant(tmp.path(), "thumb_store/CMakeLists.txt", "kestrix_module(thumb_store DEPS " + c.thumbs_links + ")\n");
  plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
  plant(tmp.path(), "thumb_store/persistent_thumb_store.cpp",
        "#include \"kestrix/thumb_store/persistent_thumb_store.hpp\"\n#include \"kestrix/app_info.hpp\"\n" + c.include + "\n");

  // The wide prefix leaves open which file is blamed: persistent_thumb_store.cpp for a missing
  // link, thumb_store/CMakeLists.txt for a link upwards.
  expect_verdict(run_check(tmp.path()), c.status, "src/kestrix/", c.says);
}

// A link must be named directly. In reached_only_through_another_library thumb_store links
// kestrix_catalog and catalog links kestrix_io_atomic, yet the include of
// kestrix/io_atomic/paths.hpp has to fail; in linked the same include passes because
// kestrix_io_atomic stands in thumb_store's own list. The levels alone would allow it in both
// cases, since thumb_store (41) lies above io_atomic (30). The relative
// "../catalog/catalog_db.hpp" is resolved to its place below kestrix/ and held to the same rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLayersLibraries,
    ::testing::Values(
        PlantedLibraries{"not_linked", "kestrix_platform", "#include \"kestrix/catalog/catalog_paths.hpp\"", 1,
                         "src/kestrix/thumb_store/persistent_thumb_store.cpp:3: includes "
                         "kestrix/catalog/catalog_paths.hpp of kestrix_catalog, which "
                         "kestrix_thumb_store does not link"},
        PlantedLibraries{"reached_only_through_another_library", "kestrix_catalog",
                         "#include \"kestrix/io_atomic/paths.hpp\"", 1,
                         "of kestrix_io_atomic, which kestrix_thumb_store does not link"},
        PlantedLibraries{"not_linked_by_a_relative_path", "kestrix_io_atomic", "#include \"../catalog/catalog_db.hpp\"", 1,
                         "includes ../catalog/catalog_db.hpp (kestrix/catalog/catalog_db.hpp) of "
                         "kestrix_catalog, which kestrix_thumb_store does not link"},
        PlantedLibraries{"linked", "kestrix_catalog kestrix_io_atomic", "#include \"kestrix/io_atomic/paths.hpp\"", 0, ""},
        PlantedLibraries{"own_library_and_plain_headers", "kestrix_io_atomic", "#include <vector>", 0, ""},
        PlantedLibraries{"links_a_higher_level", "kestrix_io_atomic kestrix_ui_modals", "#include <vector>", 1,
                         "src/kestrix/thumb_store/CMakeLists.txt: kestrix_thumb_store links kestrix_ui_modals: the engine "
                         "folder thumb_store links the window folder ui_modals"}),
    [](const ::testing::TestParamInfo<PlantedLibraries>& info) { return info.param.name; });

// Inside level 40 a library links only the engines below it, and what a call names through a
// variable is read as the variable holds it: a link or a cycle declared through one fails as one
// written out, and a variable that nothing sets cannot be checked.
struct PlantedLinks {
  std::string name;
  // A library's level comes from its folder, not from its name: the list in cluster_review/scoring
  // declares cluster_scoring, and the expected message puts it at the level of cluster_review. A
  // folder with subfolders gets a list that leads on with add_subdirectory(), and the variables
  // set there hold in the folders below.
  std::vector<std::pair<std::string, std::string>> lists;  // folder below src/kestrix/, its CMakeLists.txt
  int status;
  // Full messages are quoted where the file and both levels matter. For a cycle the text stops at
  // the opening bracket, so a case does not fix with which library the cycle is written down
  // first.
  std::string says;
};

// The trees of this suite differ in their lists and have a single source file with a lawful
// include, so a failure can come from the links alone.
class CheckLayersLinks : public ::testing::TestWithParam<PlantedLinks> {};

void PrintTo(const PlantedLinks& c, std::ostream* os) { *os << c.name; }

// Writes the case's lists into a tree beside a fixed platform library. Traced for
// geocoder_links_the_thumbnail_store: thumb_store links platform, which is lawful; geocoder links
// platform and thumb_store, and since geocoder stands at level 40 and thumb_store at 41, the check
// has to exit with 1 and name geocoder's CMakeLists.txt.
TEST_P(CheckLayersLinks, ReportsALinkAgainstTheEnginesOrder) {
  const PlantedLinks& c = GetParam();
  TempDir tmp;
  // Declared outside the cases because their lists link kestrix_platform over and over. With it in
  // place that name is a known library at the low level 10, and linking it is no fault.
  plant(tmp.path(), "platform/CMakeLists.txt", "kestrix_module(platform DEPS Threads::Threads)\n");
  plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
  // Each pair becomes one CMakeLists.txt: the folder "ingest/transfer" gives
  // src/kestrix/ingest/transfer/CMakeLists.txt. These folders hold nothing else, so a library
  // without a source file has to be accepted too, as the lawful case requires.
  for (const auto& [folder, text] : c.lists) plant(tmp.path(), folder + "/CMakeLists.txt", text);
  // The prefix asks for no particular file, because a cycle runs through several lists; the cases
  // that care about the file name it in `says`.
  expect_verdict(run_check(tmp.path()), c.status, "src/kestrix/", c.says);
}

// Variables are expanded before the links are judged. In a_link_through_a_variable ${_more}
// becomes kestrix_thumb_store, which geocoder (40) may not link. In the case with the folder
// above, ingest sets _base, transfer copies it into _more and appends kestrix_source_scan, and
// scan links kestrix_transfer, which closes a cycle although transfer's call shows just a
// variable. An unset ${_elsewhere} has to fail, as reading it as nothing could hide a link.
// ${CMAKE_DL_LIBS} passes without a set(), being CMake's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLayersLinks,
    ::testing::Values(
        PlantedLinks{"geocoder_links_the_thumbnail_store",
                     {{"thumb_store", "kestrix_module(thumb_store DEPS kestrix_platform)\n"},
                      {"geocoder", "kestrix_module(geocoder DEPS kestrix_platform kestrix_thumb_store)\n"}},
                     1,
                     "src/kestrix/geocoder/CMakeLists.txt: kestrix_geocoder links kestrix_thumb_store: geocoder (level 40) links "
                     "thumb_store, a higher level (41)"},
        PlantedLinks{"cluster_scoring_links_the_transfer",
                     {{"ingest", "add_subdirectory(transfer)\n"},
                      {"ingest/transfer", "kestrix_module(transfer DEPS kestrix_platform)\n"},
                      {"cluster_review", "add_subdirectory(scoring)\n"},
                      {"cluster_review/scoring", "kestrix_module(cluster_scoring DEPS kestrix_platform\n  kestrix_transfer)\n"}},
                     1,
                     "src/kestrix/cluster_review/scoring/CMakeLists.txt: kestrix_cluster_scoring links kestrix_transfer: "
                     "cluster_review (level 43) links ingest, a higher level (44)"},
        PlantedLinks{"a_link_through_a_variable",
                     {{"thumb_store", "kestrix_module(thumb_store DEPS kestrix_platform)\n"},
                      {"geocoder", "set(_more kestrix_thumb_store)\nkestrix_module(geocoder DEPS kestrix_platform ${_more})\n"}},
                     1, "kestrix_geocoder links kestrix_thumb_store: geocoder (level 40) links thumb_store"},
        PlantedLinks{"a_cycle_through_a_variable",
                     {{"vision_hygiene", "kestrix_module(vision_hygiene DEPS kestrix_platform kestrix_reports)\n"},
                      {"reports", "set(_more kestrix_vision_hygiene)\n"
                                  "kestrix_module(reports DEPS kestrix_platform ${_more})\n"}},
                     1, "the libraries form a cycle ("},
        PlantedLinks{"a_cycle_through_a_list_and_a_variable_of_the_folder_above",
                     {{"ingest", "set(_base kestrix_platform)\nadd_subdirectory(transfer)\nadd_subdirectory(scan)\n"},
                      {"ingest/scan", "kestrix_module(source_scan DEPS ${_base} kestrix_transfer)\n"},
                      {"ingest/transfer", "set(_more ${_base})\nlist(APPEND _more kestrix_source_scan)\n"
                                          "kestrix_module(transfer DEPS ${_more})\n"}},
                     1, "the libraries form a cycle ("},
        PlantedLinks{"a_variable_nothing_sets",
                     {{"geocoder", "kestrix_module(geocoder DEPS kestrix_platform ${_elsewhere})\n"}},
                     1,
                     "src/kestrix/geocoder/CMakeLists.txt: names ${_elsewhere} among what a library links, a variable no "
                     "set() of the file or of the folders above it gives: what the library links cannot be checked"},
        PlantedLinks{"a_lawful_link_through_a_variable",
                     {{"geocoder", "kestrix_module(geocoder DEPS kestrix_platform)\n"},
                      {"vision_hygiene", "set(_more kestrix_geocoder ${CMAKE_DL_LIBS})\n"
                                         "kestrix_module(vision_hygiene DEPS kestrix_platform ${_more} ${CMAKE_DL_LIBS})\n"},
                      {"reports", "kestrix_module(reports DEPS kestrix_vision_hygiene)\n"}},
                     0, ""}),
    [](const ::testing::TestParamInfo<PlantedLinks>& info) { return info.param.name; });

// No cycle among the libraries, whatever their levels: two libraries of one level that link each
// other fail the check, the cycle named; the same two linked one way pass.
TEST(CheckLayers, LibrariesThatLinkEachOtherFailItAtAnyLevel) {
  // The second round is the control: its tree differs from the first in a single name, so the
  // failure of the first can be put down to the cycle and not to something else in the tree.
  for (const bool both_ways : {true, false}) {
    // Adds the round to a failure message, which would otherwise not show the loop variable.
    SCOPED_TRACE(both_ways ? "both ways" : "one way");
    // Made anew in each round, so the one-way tree starts empty and cannot inherit the list that
    // links back.
    TempDir tmp;
    plant(tmp.path(), "platform/CMakeLists.txt", "kestrix_module(platform DEPS Threads::Threads)\n");
    plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
    // The first round gives DEPS kestrix_platform kestrix_reports, the second DEPS
    // kestrix_platform alone. The list of reports below names kestrix_vision_hygiene in both
    // rounds.
    plant(tmp.path(), "vision_hygiene/CMakeLists.txt",
          std::string("kestrix_module(vision_hygiene DEPS kestrix_platform") + (both_ways ? " kestrix_reports" : "") + ")\n");
    // This source and the next include a header of platform, which both libraries link, so the
    // rule about includes without a link stays out of the result.
    plant(tmp.path(), "reports/collection_report.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
    plant(tmp.path(), "vision_hygiene/photo_inspector.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
    // The report's library names the vision library; one arrow alone is lawful along a level.
    plant(tmp.path(), "reports/CMakeLists.txt", "kestrix_module(reports DEPS kestrix_platform kestrix_vision_hygiene)\n");
    const CheckRun run = run_check(tmp.path());
    if (both_ways) {
      EXPECT_EQ(run.status, 1) << run.output;
      // The cycle may be written down starting from either library, so the opening words and the
      // two names are looked for one by one.
      EXPECT_NE(run.output.find("the libraries form a cycle ("), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("kestrix_reports"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("kestrix_vision_hygiene"), std::string::npos) << run.output;
    } else {
      // Passing here also settles that a link along one level is no fault in itself; what fails in
      // the other round is the way back.
      EXPECT_EQ(run.status, 0) << run.output;
    }
  }
}

// Only the run journal and the engines write journal lines: a window-level file that calls one
// of the functions that open or append to a journal file, or includes a header that writes
// journal lines, fails the check.
struct PlantedJournalWriter {
  std::string name;
  // Decides the verdict as much as the text does: fs::remove_all() has to fail in
  // ui_modals/widgets/widgets.cpp and to pass in app_state/app_state_files.cpp. Headers are read
  // as well as sources, as the cases in host_contract/ require.
  std::string file;  // below src/kestrix/
  // The planted file holds exactly this, with no line put in front, so line numbers in `says`
  // count from the first line here. The text is read by the check and not built, so it may use
  // names that it does not declare.
  std::string text;  // the file's lines
  int status;
  // Carries the line number in the failing cases, such as ":2: calls atomic_write_text", which
  // pins the report to the right line of the planted text.
  std::string says;
};

// Judges what the code calls as well as what it includes. An include in a passing case must be
// lawful by level too, as when restructure_engine.cpp in curation (45) includes the journal
// appender from ingest (44).
class CheckLayersJournalWriters : public ::testing::TestWithParam<PlantedJournalWriter> {};

void PrintTo(const PlantedJournalWriter& c, std::ostream* os) { *os << c.name; }

TEST_P(CheckLayersJournalWriters, ReportsAWindowThatWritesAJournalLine) {
  const PlantedJournalWriter& c = GetParam();
  TempDir tmp;
  // A lawful neighbour in an engine folder. A report that began with this file would miss the
  // prefix asked for below and fail the case.
  plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
  plant(tmp.path(), c.file, c.text);

  // The colon that ends the prefix and the one that opens many of the `says` texts are the same
  // character of the report: "settings_file.cpp:" and ":2: calls" overlap in "settings_file.cpp:2:
  // calls". The two searches run independently, so both can match.
  expect_verdict(run_check(tmp.path()), c.status, "src/kestrix/" + c.file + ":", c.says);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLayersJournalWriters,
    ::testing::Values(
        PlantedJournalWriter{"feature_class_appends_a_manifest_line",
                             "app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.cpp",
                             "void f() {\n  run_journal::append_manifest_line(primary, mirror, line);\n}\n", 1,
                             "src/kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.cpp:2: calls "
                             "append_manifest_line: the window folder app_main_mixins writes a journal line itself"},
        PlantedJournalWriter{"feature_class_starts_manifest_files", "app_main_mixins/curation_audit/curation_audit_mixin.cpp",
                             "auto files = run_journal::start_manifest_files (log_dir, dst, now);\n", 1,
                             ":1: calls start_manifest_files: the window folder app_main_mixins"},
        PlantedJournalWriter{"host_contract_makes_a_line", "host_contract/host_protocol.hpp",
                             "#pragma once\ninline std::string l() { return manifest_entry_line(0, \"a\", \"b\", \"c\"); }\n", 1,
                             ":2: calls manifest_entry_line: the window folder host_contract"},
        PlantedJournalWriter{"application_writes_a_source_record", "app_main/kestrix_app.cpp",
                             "void g() { write_source_record(path, name, folders); }\n", 1,
                             ":1: calls write_source_record: the window folder app_main"},
        PlantedJournalWriter{"window_appends_journal_lines", "ui_modals/history_similarity/rollback_history/rollback_history_modal.cpp",
                             "void h() { run_journal::append_journal_lines(p, l, true, k); }\n", 1,
                             ":1: calls append_journal_lines: the window folder ui_modals"},
        PlantedJournalWriter{"tk_layer_appends_whole", "tk/interp.cpp", "void i() { append_whole(p, d, true); }\n", 1,
                             ":1: calls append_whole: the window folder tk"},
        PlantedJournalWriter{"dedup_window_proves_lines", "dedup_tool/dedup_window/dedup_window.cpp",
                             "auto s = prove_journal_lines(lines, name, key);\n", 1,
                             ":1: calls prove_journal_lines: the window folder dedup_tool"},
        PlantedJournalWriter{"window_writes_through_a_file_stream", "ui_modals/history_similarity/rollback_history/rollback_history_modal.cpp",
                             "void m() {\n  std::ofstream out(manifest, std::ios::app);\n}\n", 1,
                             ":2: calls std::ofstream: the window folder ui_modals opens a file itself"},
        PlantedJournalWriter{"feature_class_opens_a_file", "app_main_mixins/curation_audit/curation_audit_mixin.cpp",
                             "void n() { FILE* f = fopen(p.c_str(), \"a\"); }\n", 1,
                             ":1: calls fopen: the window folder app_main_mixins opens a file itself"},
        PlantedJournalWriter{"feature_class_opens_a_descriptor", "app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.cpp",
                             "void o() { int fd = ::open(p.c_str(), O_WRONLY | O_APPEND); }\n", 1,
                             ":1: calls ::open: the window folder app_main_mixins opens a file itself"},
        // Every other way of writing a file: the system's calls in each spelling, a plain open for
        // writing (its flags on any line of the call), the standard library's changes to files
        // and folders, the file-system seam's writes and the program's own writers.
        PlantedJournalWriter{"window_opens_a_descriptor_at", "ui_modals/dialogs_basic/dialog_texts.cpp",
                             "void a() { int fd = ::openat(dir, name, O_RDONLY); }\n", 1,
                             ":1: calls ::openat: the window folder ui_modals opens a file itself"},
        PlantedJournalWriter{"window_opens_a_stream_through_std", "app_main/kestrix_app.cpp",
                             "void a() { std::FILE* f = std::fopen(p, \"w\"); }\n", 1,
                             ":1: calls std::fopen: the window folder app_main opens a file itself"},
        PlantedJournalWriter{"window_creates_through_a_plain_open", "app_main_mixins/display_state/settings_file.cpp",
                             "void a() { int fd = open(p.c_str(), O_CREAT | O_EXCL, 0600); }\n", 1,
                             ":1: names O_CREAT: the window folder app_main_mixins opens a file for writing itself"},
        PlantedJournalWriter{"window_opens_for_writing_on_a_second_line", "app_main_mixins/display_state/pending_clusters.cpp",
                             "void a() {\n  int fd = open(p.c_str(),\n                O_WRONLY | O_TRUNC);\n}\n", 1,
                             ":3: names O_WRONLY: the window folder app_main_mixins opens a file for writing itself"},
        PlantedJournalWriter{"window_copies_through_the_filesystem_library", "ui_modals/vault_bridge/window/lab_batch_binding.cpp",
                             "void a() { std::filesystem::copy_file(from, to); }\n", 1,
                             ":1: calls std::filesystem::copy_file: the window folder ui_modals changes a file itself"},
        PlantedJournalWriter{"window_copies_through_fs", "dedup_tool/dedup_window/dedup_window.cpp",
                             "void a() { fs::copy(from, to, fs::copy_options::recursive); }\n", 1,
                             ":1: calls fs::copy: the window folder dedup_tool changes a file itself"},
        PlantedJournalWriter{"window_renames_through_std", "app_main_mixins/display_state/privacy_terms.cpp",
                             "void a() { std::rename(tmp.c_str(), path.c_str()); }\n", 1,
                             ":1: calls std::rename: the window folder app_main_mixins changes a file itself"},
        PlantedJournalWriter{"window_renames_through_the_system", "updater/window/update_check_modal.cpp",
                             "void a() { if (::rename(a, b) != 0) return; }\n", 1,
                             ":1: calls ::rename: the window folder updater changes a file itself"},
        PlantedJournalWriter{"window_renames_through_the_filesystem_library", "host_contract/host_records.hpp",
                             "#pragma once\ninline void a() { std::filesystem::rename(from, to); }\n", 1,
                             ":2: calls std::filesystem::rename: the window folder host_contract changes a file itself"},
        PlantedJournalWriter{"window_removes_a_file", "app_main_mixins/display_state/pending_clusters.cpp",
                             "void a() { ::unlink(native.c_str()); }\n", 1,
                             ":1: calls ::unlink: the window folder app_main_mixins changes a file itself"},
        PlantedJournalWriter{"window_removes_a_tree", "ui_modals/widgets/widgets.cpp",
                             "void a() { std::error_code ec; fs::remove_all(dir, ec); }\n", 1,
                             ":1: calls fs::remove_all: the window folder ui_modals changes a file itself"},
        PlantedJournalWriter{"window_removes_through_std", "tk/interp.cpp", "void a() { std::remove(path); }\n", 1,
                             ":1: calls std::remove: the window folder tk changes a file itself"},
        PlantedJournalWriter{"window_makes_a_folder", "window_placement/monitors.cpp", "void a() { mkdir(dir, 0700); }\n", 1,
                             ":1: calls mkdir: the window folder window_placement changes a file itself"},
        // The same writes under other names: an alias or a `using` of the file-system library, a
        // using-declaration of a refused call, Tcl's own file commands, a catalog opened to be
        // written, the seam held under a name, the system layer's own writers.
        PlantedJournalWriter{"window_removes_through_an_alias_of_the_filesystem_library", "ui_modals/widgets/widgets.cpp",
                             "namespace sfs = std::filesystem;\nvoid a() { sfs::remove_all(dir); }\n", 1,
                             ":2: calls sfs::remove_all: the window folder ui_modals changes a file itself through another name"},
        PlantedJournalWriter{"window_removes_under_using_namespace", "app_main_mixins/display_state/pending_clusters.cpp",
                             "using namespace std::filesystem;\nvoid a() { remove(cache); }\n", 1,
                             ":2: calls remove: the window folder app_main_mixins changes a file itself through another name"},
        PlantedJournalWriter{"window_brings_a_removal_in_by_its_bare_name", "dedup_tool/dedup_window/dedup_window.cpp",
                             "using std::filesystem::rename;\n", 1,
                             ":1: declares using std::filesystem::rename: the window folder dedup_tool brings a call that "
                             "changes a file in"},
        PlantedJournalWriter{"window_brings_the_system_unlink_in", "tk/interp.cpp", "using ::unlink;\n", 1,
                             ":1: declares using ::unlink: the window folder tk brings a call"},
        PlantedJournalWriter{"window_deletes_through_tcl", "ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.cpp",
                             "void a() { tk_(\"file\", \"delete\", \"-force\", path); }\n", 1,
                             ":1: runs file delete: the window folder ui_modals changes a file itself through Tcl"},
        PlantedJournalWriter{"window_opens_for_writing_through_tcl", "updater/window/update_check_modal.cpp",
                             "void a() { auto ch = tk_(\"open\", path, \"w\"); }\n", 1,
                             ":1: runs open: the window folder updater opens a file for writing itself through Tcl"},
        PlantedJournalWriter{"window_makes_a_catalog", "ui_modals/media_viewer_curator/curator_window/curator_grid.cpp",
                             "SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);\n", 1,
                             ":1: names SQLite::OPEN_READWRITE: the window folder ui_modals opens a database for writing"},
        PlantedJournalWriter{"window_holds_the_seam_by_a_reference", "app_main_mixins/curation_audit/curation_audit_mixin.cpp",
                             "void a() {\n  auto& ops = file_system_ops();\n  ops.unlink(p);\n}\n", 1,
                             ":2: takes file_system_ops: the window folder app_main_mixins holds the file-system seam"},
        PlantedJournalWriter{"window_makes_a_private_folder", "app_main/kestrix_app.cpp",
                             "void a() { platform::ensure_private_dir(dir, &error); }\n", 1,
                             ":1: calls platform::ensure_private_dir: the window folder app_main changes a file itself"},
        PlantedJournalWriter{"window_reads_through_an_alias_and_the_seam", "ui_modals/widgets/widgets.cpp",
                             "namespace sfs = std::filesystem;\nbool a() { struct stat st {}; return sfs::exists(p) && "
                             "file_system_ops().stat(p, &st) == 0; }\nSQLite::Database db(p, SQLite::OPEN_READONLY);\n"
                             "void b() { tk_(\"file\", \"exists\", p); }\n",
                             0, ""},
        PlantedJournalWriter{"engine_removes_through_an_alias", "curation/restructure/restructure_engine.cpp",
                             "namespace sfs = std::filesystem;\nvoid a() { sfs::remove_all(dir); auto& ops = file_system_ops(); "
                             "platform::ensure_private_dir(d); }\n",
                             0, ""},
        PlantedJournalWriter{"window_makes_folders_through_the_filesystem_library", "app_main/kestrix_app.cpp",
                             "void a() { std::filesystem::create_directories(dir); }\n", 1,
                             ":1: calls std::filesystem::create_directories: the window folder app_main changes a file itself"},
        PlantedJournalWriter{"window_writes_through_the_seam", "ui_modals/history_similarity/rollback_history/model/batch_discovery.cpp",
                             "void a() { file_system_ops().unlink(w); }\n", 1,
                             ":1: calls file_system_ops().unlink: the window folder ui_modals changes a file itself"},
        PlantedJournalWriter{"window_writes_atomically", "app_main_mixins/display_state/settings_file.cpp",
                             "void a() {\n  atomic_write_text(path, text, options);\n}\n", 1,
                             ":2: calls atomic_write_text: the window folder app_main_mixins writes a file itself"},
        PlantedJournalWriter{"window_writes_bytes_atomically", "ui_modals/vault_bridge/window/lab_batch_binding.cpp",
                             "void a() { kestrix::atomic_write_bytes(path, bytes); }\n", 1,
                             ":1: calls atomic_write_bytes: the window folder ui_modals writes a file itself"},
        PlantedJournalWriter{"window_reads_and_calls_methods_named_like_writes", "dedup_tool/dedup_window/dedup_window.cpp",
                             "void a() {\n  sources.remove(sel);\n  list->rename(0, \"b\");\n  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);\n"
                             "  std::copy(a.begin(), a.end(), out);\n  v.erase(std::remove_if(v.begin(), v.end(), f), v.end());\n"
                             "  if (fs::exists(p)) file_system_ops().stat(w, &st);\n  app_state::write_settings_file(path, text);\n}\n"
                             "std::optional<std::size_t> remove(std::optional<std::size_t> selected);\n",
                             0, ""},
        PlantedJournalWriter{"engine_renames_and_writes", "app_state/app_state_files.cpp",
                             "void a() { ::unlink(p); std::rename(a, b); atomic_write_text(p, t); fs::remove_all(d); }\n", 0, ""},
        PlantedJournalWriter{"window_reads_a_file_and_opens_a_window", "ui_modals/dialogs_basic/privacy_terms_modal.cpp",
                             "#include <fstream>\nvoid p() {\n  std::ifstream in(path);\n  auto* w = PrivacyTermsModal::open(tk, r);\n}\n", 0, ""},
        PlantedJournalWriter{"run_journal_appends", "ingest/run_journal/run_journal.cpp",
                             "void j() { append_manifest_line(primary, mirror, line); }\n", 0, ""},
        PlantedJournalWriter{"dedup_engine_appends", "dedup_tool/engine/stage_moves.cpp",
                             "void k() { run_journal::append_journal_lines(p, l, true, key); }\n", 0, ""},
        PlantedJournalWriter{"feature_class_names_a_writer_in_a_comment",
                             "app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.cpp",
                             "  // the journal's append_manifest_line(...) writes it\n", 0, ""},
        // The run journal's appends are private to its appender; a window that names one fails
        // the check as well as the compile.
        PlantedJournalWriter{"feature_class_hands_lines_to_the_journal",
                             "app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.cpp",
                             "void l() { _journal.append_entry(a, b, c, false); }\n", 1,
                             ":1: calls append_entry: the window folder app_main_mixins writes a journal line itself"},
        PlantedJournalWriter{"window_places_a_line_through_an_appender",
                             "ui_modals/media_viewer_curator/curator_window/curator_action_launchers.cpp",
                             "void p() { appender.append_placed(a, b, c, bytes, false); }\n", 1,
                             ":1: calls append_placed: the window folder ui_modals"},
        PlantedJournalWriter{"feature_class_groups_lines_through_the_journal",
                             "app_main_mixins/curation_audit/curation_audit_mixin.cpp",
                             "void q() {\n  app_._run_journal().append_group(entries, false);\n}\n", 1,
                             ":2: calls append_group: the window folder app_main_mixins"},
        PlantedJournalWriter{"window_journals_a_tag_write", "ui_modals/media_viewer_curator/curator_window/curator_action_launchers.cpp",
                             "bool r() { return journal.append_tag_write(dst, action, key, replaced); }\n", 1,
                             ":1: calls append_tag_write: the window folder ui_modals"},
        // A window adapter hands the journal over; the engine host writes the line.
        PlantedJournalWriter{"window_adapter_writes_the_hosts_line",
                             "ui_modals/media_viewer_curator/curator_window/curator_action_launchers.cpp",
                             "  void manifest_line(const std::string& a, const std::string& b, const std::string& c) override {\n"
                             "    app_.journal_line(a, b, c);\n  }\n", 1,
                             ":1: calls manifest_line: the window folder ui_modals"},
        PlantedJournalWriter{"media_pass_host_forwards_a_line", "app_main_mixins/shared/app_media_pass_host.hpp",
                             "#pragma once\nvoid s() { app_._log_manifest_entry(a, b, c, dry_run); }\n", 1,
                             ":2: calls _log_manifest_entry: the window folder app_main_mixins"},
        PlantedJournalWriter{"window_adapter_hands_over_the_journal",
                             "ui_modals/media_viewer_curator/curator_window/curator_action_launchers.cpp",
                             "  run_journal::RunJournal* journal() override { return &app_._run_journal(); }\n", 0, ""},
        PlantedJournalWriter{"engine_host_appends_through_the_appender", "ingest/transfer/transfer_host.cpp",
                             "void t() { run_journal::JournalAppender(journal()).append_group(entries, false); }\n", 0, ""},
        // The headers that write journal lines: no window includes them, and no header hands the
        // appender on to what includes it.
        PlantedJournalWriter{"feature_class_includes_the_appender",
                             "app_main_mixins/pipeline_ingest/pipeline_music_ingest.cpp",
                             "#include \"kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp\"\n"
                             "#include \"kestrix/ingest/run_journal/journal_appender.hpp\"\n", 1,
                             ":2: includes kestrix/ingest/run_journal/journal_appender.hpp: the window folder app_main_mixins "
                             "includes a header that writes journal lines"},
        PlantedJournalWriter{"window_includes_the_run_manifest_beside_it",
                             "ui_modals/media_viewer_curator/curator_window/curator_action_launchers.cpp",
                             "#include \"../../../ingest/run_journal/run_manifest.hpp\"\n", 1,
                             ":1: includes ../../../ingest/run_journal/run_manifest.hpp (kestrix/ingest/run_journal/run_manifest.hpp): "
                             "the window folder ui_modals includes a header that writes journal lines"},
        PlantedJournalWriter{"host_contract_includes_the_journal_files", "host_contract/host_protocol.hpp",
                             "#pragma once\n#include \"kestrix/ingest/run_journal/journal_files.hpp\"\n", 1,
                             ":2: includes kestrix/ingest/run_journal/journal_files.hpp: the window folder host_contract"},
        PlantedJournalWriter{"application_includes_the_line_proof", "app_main/kestrix_app.cpp",
                             "#include  \"kestrix/io_atomic/journal/journal_line_proof.hpp\"\n", 1,
                             ":1: includes kestrix/io_atomic/journal/journal_line_proof.hpp: the window folder app_main"},
        PlantedJournalWriter{"engine_header_hands_the_appender_on", "curation/restructure/restructure_host.hpp",
                             "#pragma once\n#include \"kestrix/ingest/run_journal/journal_appender.hpp\"\n", 1,
                             ":2: includes kestrix/ingest/run_journal/journal_appender.hpp in a header, which would hand the "
                             "appender on to what includes it"},
        PlantedJournalWriter{"engine_source_includes_the_appender", "curation/restructure/restructure_engine.cpp",
                             "#include \"kestrix/ingest/run_journal/journal_appender.hpp\"\n", 0, ""},
        PlantedJournalWriter{"feature_class_holds_the_journal", "app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp",
                             "#pragma once\n#include \"kestrix/ingest/run_journal/run_journal.hpp\"\n"
                             "  run_journal::RunJournal& _run_journal() override { return _journal; }\n", 0, ""}),
    [](const ::testing::TestParamInfo<PlantedJournalWriter>& info) { return info.param.name; });

// Journal lines are read only through the journal library's reader: a file elsewhere that parses
// JSON text and reads a manifest line's fields, calls one of the raw manifest parsers or includes
// their header fails the check, whichever folder it lies in (a window's batch list, the resume's
// map and the finder's rollback included: there is no allow-list); the journal library itself and
// a parse of other JSON pass.
struct PlantedManifestReader {
  std::string name;
  // The exempt folder is io_atomic/journal/. A file in ingest/run_journal/, for all its nearness
  // to the journal, has to fail like one in a window folder.
  std::string file;  // below src/kestrix/
  // Parse and field name may stand on different lines, and it takes the two together to fail:
  // json_loads() with "lab_name" passes, and so does reading "final_dst" from an entry that was
  // handed over already parsed. Either half alone would also hit code that parses no journal line.
  std::string text;  // the file's lines
  int status;
  std::string says;
};

// The rule tested here binds engine folders as well as window folders, unlike the one on journal
// writers. The lawful counterpart of a refused call is therefore the same call inside the journal
// library, not the same call in an engine.
class CheckLayersManifestReaders : public ::testing::TestWithParam<PlantedManifestReader> {};

void PrintTo(const PlantedManifestReader& c, std::ostream* os) { *os << c.name; }

TEST_P(CheckLayersManifestReaders, ReportsCodeThatParsesManifestLinesItself) {
  const PlantedManifestReader& c = GetParam();
  TempDir tmp;
  plant(tmp.path(), "platform/clock.cpp", "#include \"kestrix/platform/clock.hpp\"\n");
  plant(tmp.path(), c.file, c.text);

  expect_verdict(run_check(tmp.path()), c.status, "src/kestrix/" + c.file + ":", c.says);
}

// Several cases come in opposites. json_loads() with "final_dst" fails in curator, dedup_tool and
// ui_modals but passes in io_atomic/journal/manifest_reading.cpp. An include of
// manifest_reading.hpp fails from ingest/run_journal/run_manifest.cpp, although ingest (44) lies
// above io_atomic (30) and the levels would allow it, and passes from journal_reader.cpp beside
// the header. The lawful way for other code is the one of library_reconcile.cpp, which takes the
// fields from the entry of a JournalLine and parses nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLayersManifestReaders,
    ::testing::Values(
        PlantedManifestReader{"engine_parses_lines_of_a_manifest", "media_cinema_audio/cinema_sidecars/poster_recovery.cpp",
                              "void a(std::string_view line) {\n  const JsonValue entry = json_loads(line);\n"
                              "  const std::string dst = entry.at(\"final_dst\");\n}\n",
                              1,
                              "src/kestrix/media_cinema_audio/cinema_sidecars/poster_recovery.cpp:2: parses JSON text and reads the "
                              "fields of manifest lines: journal lines are read through the reader of io_atomic/journal/"},
        PlantedManifestReader{"window_loads_a_manifest_file", "app_main_mixins/curation_audit/curation_audit_mixin.cpp",
                              "void a() {\n  auto v = json_load_file(path);\n  if (v.contains(\"original_src\")) return;\n}\n", 1,
                              ":2: parses JSON text and reads the fields of manifest lines"},
        PlantedManifestReader{"engine_calls_the_raw_parse", "undo_engine/undo_engine.cpp",
                              "void a() {\n  // read_manifest_entries(p) reads no line here\n  ManifestRead r = read_manifest_entries(p);\n}\n", 1,
                              ":3: calls read_manifest_entries: journal lines are read through the reader of io_atomic/journal/"},
        PlantedManifestReader{"the_journal_library_parses_them", "io_atomic/journal/manifest_reading.cpp",
                              "void a() {\n  JsonValue entry = json_loads(line);\n  entry.find(\"final_dst\");\n"
                              "  ManifestRead r = read_manifest_entries(p);\n}\n",
                              0, ""},
        PlantedManifestReader{"a_line_the_reader_handed_on", "ingest/run_journal/library_reconcile.cpp",
                              "void a(const JournalLine& l) { take(l.entry.at(\"final_dst\")); }\n", 0, ""},
        PlantedManifestReader{"a_parse_of_other_json", "vault_bridge/batch/lab_config.cpp",
                              "void a() { JsonValue v = json_loads(text); v.at(\"lab_name\"); }\n", 0, ""},
        PlantedManifestReader{"the_batch_list_of_a_window", "ui_modals/history_similarity/rollback_history/model/batch_discovery.cpp",
                              "void a() { JsonValue v = json_loads(line); v.find(\"final_dst\"); }\n", 1,
                              ":1: parses JSON text and reads the fields of manifest lines"},
        PlantedManifestReader{"the_resumes_map", "ingest/run_journal/already_processed.cpp",
                              "void a() {\n  JsonValue v = json_loads(line);\n  v.find(\"original_src\");\n}\n", 1,
                              ":2: parses JSON text and reads the fields of manifest lines"},
        PlantedManifestReader{"the_finders_rollback", "dedup_tool/engine/dedup_rollback.cpp",
                              "void a() {\n  JsonValue v = json_loads(line);\n  v.find(\"final_dst\");\n}\n", 1,
                              ":2: parses JSON text and reads the fields of manifest lines"},
        PlantedManifestReader{"the_curators_session_items", "curator/curator_views/curator_view_sources.cpp",
                              "void a() {\n  JsonValue v = json_loads(line);\n  v.find(\"final_dst\");\n}\n", 1,
                              ":2: parses JSON text and reads the fields of manifest lines"},
        PlantedManifestReader{"an_engine_streams_the_entries", "dedup_tool/engine/dedup_batch.cpp",
                              "void a() {\n  stream_manifest_entries(fd, take);\n}\n", 1,
                              ":2: calls stream_manifest_entries: journal lines are read through the reader"},
        PlantedManifestReader{"an_engine_walks_the_lines", "dedup_tool/engine/dedup_batch.cpp",
                              "void a() {\n  for_each_journal_line(fd, JOURNAL_MAX_LINE_BYTES, on_line, &error);\n}\n", 1,
                              ":2: calls for_each_journal_line: journal lines are read through the reader"},
        PlantedManifestReader{"an_engine_includes_the_raw_parse", "ingest/run_journal/run_manifest.cpp",
                              "#include \"kestrix/io_atomic/journal/manifest_reading.hpp\"\n", 1,
                              ":1: includes the journal library's raw parse (io_atomic/journal/manifest_reading.hpp)"},
        PlantedManifestReader{"the_journal_library_includes_its_raw_parse", "io_atomic/journal/journal_reader.cpp",
                              "#include \"kestrix/io_atomic/journal/manifest_reading.hpp\"\n", 0, ""}),
    [](const ::testing::TestParamInfo<PlantedManifestReader>& info) { return info.param.name; });
