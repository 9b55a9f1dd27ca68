// The source list and destination as the user drives them in a real window: the chooser is
// scripted, the listbox, the boxes and the log lines are what the user would see.

#include <gtest/gtest.h>

#include <filesystem>

#include "controller_window.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/folder_controller.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Runs the folder controller with chooser answers queued in advance, then compares the listbox
// rows, source_dirs, the log, the recorded dialogs and the number of saves. source_dirs is the
// list itself and the listbox shows it; a test that fills source_dirs directly needs
// refresh_source_listbox or validate_dirs before the rows match. Adding a folder logs what it
// drops and saves, whereas validation tidies the same list silently. The source folders are mostly
// real ones under a temporary root, because missing paths, plain files and links are each treated
// differently.
std::string make_dir(const test::TempDir& root, const std::string& rel) {
  fs::create_directories(root / rel);
  return (root / rel).string();
}

}  // namespace

TEST(FolderController, AddingElevenFoldersKeepsTenAndWarns) {
  test::TempDir root;
  test::ControllerWindow w;
  std::vector<std::string> folders;
  for (int i = 0; i < 11; ++i) {
    // Eleven siblings, so none is dropped as a duplicate or subfolder and the limit alone decides.
    // The eleventh answer is queued too and would be taken if the chooser did open.
    folders.push_back(make_dir(root, "src" + std::to_string(i)));
    w.dialogs.answer_directory(folders.back());
  }
  for (int i = 0; i < 11; ++i) controllers::add_source_folder(w.env);

  // The end at begin() + 10 leaves out src10, the refused one; the rows keep the order of adding.
  EXPECT_EQ(w.list_rows(), std::vector<std::string>(folders.begin(), folders.begin() + 10));
  EXPECT_EQ(w.source_dirs.size(), 10u);
  const auto warnings = w.dialogs.shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Warning");
  EXPECT_EQ(warnings[0].text, "Maximum of 10 source folders reached. Remove one before adding another.");
  // The dot is Tk's root window, so the message belongs to the main window.
  EXPECT_EQ(warnings[0].parent, ".");
  EXPECT_EQ(w.dialogs.shown("directory").size(), 10u);  // no chooser for the eleventh
  EXPECT_EQ(w.saves, 10);                               // the refused add saves nothing
}

TEST(FolderController, ChooserOpensBesideTheLastFolderOrAtHome) {
  test::TempDir root;
  test::ControllerWindow w;
  const std::string a = make_dir(root, "photos/2020");
  w.dialogs.answer_directory(a);
  w.dialogs.answer_directory("");  // cancelled
  controllers::add_source_folder(w.env);
  controllers::add_source_folder(w.env);
  const auto asked = w.dialogs.shown("directory");
  ASSERT_EQ(asked.size(), 2u);
  // For a directory dialog the recorded text is the folder it opens at. The list is empty the
  // first time, hence home; the second time it is photos, the parent of the photos/2020 just
  // added.
  EXPECT_EQ(asked[0].text, "/home/tester");
  EXPECT_EQ(asked[1].text, (root / "photos").string());
  EXPECT_EQ(asked[0].title, "Source Directories (Max 10 — Duplicates/Subfolders Auto-Filtered):");
  EXPECT_EQ(w.saves, 1);  // the cancelled chooser saves nothing
}

TEST(FolderController, AFolderAndItsChildKeepOneAndSayWhy) {
  test::TempDir root;
  const std::string parent = make_dir(root, "photos");
  const std::string child = make_dir(root, "photos/2020");
  const std::string child2 = make_dir(root, "photos/2021");
  {
    test::ControllerWindow w;
    w.dialogs.answer_directory(parent);
    // The trailing slash is dropped before the comparison, as the log line below names the child
    // without it.
    w.dialogs.answer_directory(child + "/");
    controllers::add_source_folder(w.env);
    controllers::add_source_folder(w.env);
    EXPECT_EQ(w.list_rows(), std::vector<std::string>{parent});
    EXPECT_EQ(w.log, std::vector<std::string>{"ℹ️ Source skipped (subfolder): " + child});
    EXPECT_EQ(w.saves, 2);  // saved also when nothing changed
  }
  {
    // Children first: adding their parent drops both (in list order) and puts it last.
    test::ControllerWindow w;
    const std::string other = make_dir(root, "music");
    // music is added between the two children to show that an unrelated folder stays: child,
    // other, child2 becomes other, parent once the parent arrives.
    for (const auto& f : {child, other, child2, parent}) w.dialogs.answer_directory(f);
    for (int i = 0; i < 4; ++i) controllers::add_source_folder(w.env);
    EXPECT_EQ(w.list_rows(), (std::vector<std::string>{other, parent}));
    EXPECT_EQ(w.log, (std::vector<std::string>{"ℹ️ Source skipped (subfolder): " + child,
                                               "ℹ️ Source skipped (subfolder): " + child2}));
  }
}

TEST(FolderController, DuplicateSpellingsAddNothingButCaseMakesAnotherFolder) {
  test::TempDir root;
  test::ControllerWindow w;
  const std::string a = make_dir(root, "Photos");
  // Photos and photos are two directories on a case-sensitive file system, so the comparison must
  // not fold case.
  const std::string lower = make_dir(root, "photos");
  // The second and third answers both reduce to the first, which is why the same log line is
  // expected twice; the fourth differs in case and is added.
  for (const auto& f : {a, a + "/", a + "/./", lower}) w.dialogs.answer_directory(f);
  for (int i = 0; i < 4; ++i) controllers::add_source_folder(w.env);
  EXPECT_EQ(w.list_rows(), (std::vector<std::string>{a, lower}));
  EXPECT_EQ(w.log, (std::vector<std::string>{"ℹ️ Source skipped (duplicate): " + a,
                                             "ℹ️ Source skipped (duplicate): " + a}));
}

TEST(FolderController, RefusedAndEmptyAdds) {
  test::TempDir root;
  test::ControllerWindow w;
  // Neither answer is a usable folder: one path does not exist, the other is a plain file. Both
  // are dropped without a warning or a save.
  w.dialogs.answer_directory((root / "missing").string());
  test::write_file(root / "file.txt", "x");
  w.dialogs.answer_directory((root / "file.txt").string());
  controllers::add_source_folder(w.env);
  controllers::add_source_folder(w.env);
  EXPECT_TRUE(w.list_rows().empty());
  w.processing = true;
  controllers::add_source_folder(w.env);
  EXPECT_EQ(w.dialogs.shown("directory").size(), 2u);  // no chooser while a run is active
  EXPECT_EQ(w.saves, 0);
  EXPECT_TRUE(w.dialogs.shown("warning").empty());
}

TEST(FolderController, RemovingTheSelectedRow) {
  test::TempDir root;
  test::ControllerWindow w;
  const std::string a = make_dir(root, "a"), b = make_dir(root, "b");
  // The list is filled directly, so the listbox has to be refreshed before there is a row to
  // select.
  w.source_dirs = {a, b};
  controllers::refresh_source_listbox(w.env);
  controllers::remove_source_folder(w.env);  // nothing selected
  EXPECT_EQ(w.list_rows().size(), 2u);
  // Listbox rows count from 0, so this selects b. The selection outlives the call refused during a
  // run, and the last removal needs no new one.
  w.tk(w.widgets.at("list_src"), "selection", "set", 1);
  w.processing = true;
  controllers::remove_source_folder(w.env);
  EXPECT_EQ(w.list_rows().size(), 2u);
  w.processing = false;
  controllers::remove_source_folder(w.env);
  EXPECT_EQ(w.list_rows(), std::vector<std::string>{a});
  EXPECT_EQ(w.source_dirs, std::vector<std::string>{a});
  EXPECT_EQ(w.log, std::vector<std::string>{"ℹ️ Removed source folder: " + b});
  // One save from three calls: neither the call without a selection nor the one during a run
  // saves.
  EXPECT_EQ(w.saves, 1);
}

TEST(FolderController, BrowsingTheDestinationSetsTheEntryAsChosen) {
  test::ControllerWindow w;
  w.dialogs.answer_directory("/media/lib/");
  controllers::browse_dst(w.env);
  // The trailing slash stays: the destination is shown as chosen, unlike the source folders, which
  // are normalised when added.
  EXPECT_EQ(w.tk.eval(w.widgets.at("ent_dst"), "get"), "/media/lib/");
  EXPECT_EQ(w.dialogs.shown("directory")[0].title, "Destination Directory (Clean Kestrix Library):");
  EXPECT_EQ(w.dialogs.shown("directory")[0].text, "");
  EXPECT_EQ(w.saves, 1);
  w.processing = true;  // the destination may change during a run
  // No answer is queued for this call, so the chooser returns nothing, and the entry and the save
  // count stay as they were.
  controllers::browse_dst(w.env);  // cancelled
  EXPECT_EQ(w.tk.eval(w.widgets.at("ent_dst"), "get"), "/media/lib/");
  EXPECT_EQ(w.saves, 1);
}

TEST(FolderController, ValidationShowsExactlyOneErrorWithTheMessage) {
  test::TempDir root;
  const std::string src = make_dir(root, "src");
  const std::string missing = (root / "gone").string();
  const std::string link = (root / "link_to_src").string();
  // As text, link_to_src and src are unrelated siblings, so the cases that use the link are
  // refused only if links are resolved before the paths are compared.
  fs::create_directory_symlink(src, link);
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string dst;
    bool require_src;
    const char* error;  // nullptr: passes
  };
  // link_to_src/library does not exist, so the part that does exist has to be resolved: it becomes
  // src/library, which lies inside src. The padded destination is trimmed and loses its slash
  // before it matches src. Nesting is refused one way only, as a source inside the destination
  // passes. Missing sources are an error only when require_src is set, and are left out of the
  // nesting check.
  const std::vector<Case> cases = {
      {"destination inside a source", {src}, src + "/library", true,
       "Destination folder cannot be inside a selected source folder."},
      {"destination through a link into a source", {src}, link + "/library", true,
       "Destination folder cannot be inside a selected source folder."},
      {"a link to the source as destination", {src}, link, true, "Source and destination cannot be the same folder."},
      {"same folder", {src}, "  " + src + "/ ", true, "Source and destination cannot be the same folder."},
      {"blank destination", {src}, "   ", true, "Please select a valid destination folder."},
      {"only missing sources", {missing}, (root / "lib").string(), true, "Please add at least one valid source folder."},
      {"missing sources without the ingest", {missing}, (root / "lib").string(), false, nullptr},
      {"missing source nested over the destination is ignored", {missing}, missing + "/lib", false, nullptr},
      {"source inside the destination", {src}, root.str(), true, nullptr},
      {"destination that does not exist", {src}, (root / "new/lib").string(), true, nullptr},
  };
  for (const Case& c : cases) {
    test::ControllerWindow w;
    w.source_dirs = c.sources;
    w.tk.set_var("var_dst", c.dst);
    const bool ok = controllers::validate_dirs(w.env, c.require_src);
    // error doubles as the expected result: a case without a message has to pass.
    EXPECT_EQ(ok, c.error == nullptr) << c.name;
    const auto errors = w.dialogs.shown("error");
    if (c.error) {
      // A failed ASSERT ends the whole test and not just this case, since errors[0] has to exist
      // for the lines below.
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0].title, "Error");
      EXPECT_EQ(errors[0].text, c.error) << c.name;
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
    }
    EXPECT_EQ(w.list_rows(), c.sources) << c.name;  // missing folders stay listed
    EXPECT_EQ(w.saves, 0);
    EXPECT_EQ(w.tk.get_var("var_dst"), c.dst);  // never rewritten
  }
}

TEST(FolderController, ValidationNormalisesTheListWithoutLogOrSave) {
  test::TempDir root;
  const std::string a = make_dir(root, "a");
  test::ControllerWindow w;
  // Three entries become one: the first loses its slash, a/sub lies under it and the last repeats
  // it. a/sub is never created, so its path alone is enough to drop it.
  w.source_dirs = {a + "/", a + "/sub", a};
  w.tk.set_var("var_dst", (root / "lib").string());
  EXPECT_TRUE(controllers::validate_dirs(w.env));
  EXPECT_EQ(w.source_dirs, std::vector<std::string>{a});
  EXPECT_EQ(w.list_rows(), std::vector<std::string>{a});
  // The same tidying while adding a folder would have logged and saved; here it has to stay quiet.
  EXPECT_TRUE(w.log.empty());
  EXPECT_EQ(w.saves, 0);
}

TEST(FolderController, RefusalTextsFollowTheInterfaceLanguage) {
  test::TempDir root;
  const std::string src = make_dir(root, "src");
  test::ControllerWindow w;
  w.lang = "Français";
  w.source_dirs = {src};
  // src/in is never created; lying under src by its path is enough to be refused.
  w.tk.set_var("var_dst", src + "/in");
  EXPECT_FALSE(controllers::validate_dirs(w.env));
  const auto errors = w.dialogs.shown("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, t_text("Français", "msg_error"));
  EXPECT_EQ(errors[0].text, t_text("Français", "msg_dest_in_src"));
  // Guards against an empty success: if the French table merely repeated the English text, the
  // comparison above would still hold.
  EXPECT_NE(errors[0].text, t_text("English", "msg_dest_in_src"));
}
