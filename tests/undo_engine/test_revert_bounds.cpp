// A revert acts only on regular files inside its batch's destination: lines planted in either copy
// of a manifest (outside the library, through a link, at a folder) are refused and reported, a
// library that is not there is no success, and a torn last line keeps the manifest.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/capture_stderr.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

struct Library {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path month = root / "Kestrix media" / "2019" / "05";
  fs::path src = tmp / "src";
  fs::path home = tmp / "home";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  fs::path mirror = root / "Kestrix History" / "manifest_20240101_101010.jsonl";

  Library() {
    put_file(month / "a.jpg", "a");
    put_file(month / "b.jpg", "b");
    test::journal(manifest, {{(src / "a.jpg").string(), (month / "a.jpg").string()},
                             {(src / "b.jpg").string(), (month / "b.jpg").string()}});
    fs::create_directories(mirror.parent_path());
    fs::copy_file(manifest, mirror);
    put_file(home / "thesis.odt", "years of work");
    put_file(home / "notes.txt", "notes");
    put_file(home / "secret.txt", "reached through a link");
    fs::create_directory_symlink(home, root / "Kestrix media" / "shortcut");
    put_file(root / "Kestrix media" / "2020" / "keep.jpg", "not in this batch");
  }

  RevertContext context(const fs::path& read) const {
    RevertContext c;
    c.manifest_path = read.string();
    c.all_paths = std::vector<std::string>{manifest.string(), mirror.string()};
    c.dst_root_key = root.string();
    c.private_log_dir = manifest.parent_path().string();
    return c;
  }
};

TEST(RevertBounds, LinesPlantedInEitherCopyTouchNothingOutsideTheLibrary) {
  for (const bool in_mirror : {true, false}) {
    SCOPED_TRACE(in_mirror ? "planted in the library's history copy" : "planted in the per-user copy");
    Library lib;
    const fs::path planted = in_mirror ? lib.mirror : lib.manifest;
    const std::string elsewhere = (lib.tmp / "elsewhere" / "taken.odt").string();
    test::journal(planted, {
                               {(lib.home / "thesis.odt").string(), (lib.home / "thesis.odt").string(),
                                "generated_nfo"},
                               {elsewhere, (lib.home / "notes.txt").string(), "moved_atomic"},
                               {elsewhere, (lib.root / "Kestrix media" / "shortcut" / "secret.txt").string(),
                                "generated_poster"},
                               {elsewhere, (lib.root / "Kestrix media" / "2020").string(), "moved_atomic"},
                               {elsewhere, (lib.root / "Kestrix media" / "shortcut").string(), "generated_nfo"},
                               {elsewhere, (lib.root / ".." / "home" / "notes.txt").string(), "copied"},
                           });
    const std::string planted_bytes = read_file(planted);

    test::CaptureStderr err;
    auto sink = test::run_worker(lib.context(planted));  // the larger copy is the one read
    const std::string text = err.text();
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, 2);
    EXPECT_EQ(sink->finished[0].refused, 6);
    EXPECT_EQ(sink->finished[0].errors, 6);

    EXPECT_EQ(read_file(lib.home / "thesis.odt"), "years of work");
    EXPECT_EQ(read_file(lib.home / "notes.txt"), "notes");
    EXPECT_EQ(read_file(lib.home / "secret.txt"), "reached through a link");
    EXPECT_FALSE(exists_entry(lib.tmp / "elsewhere"));
    EXPECT_TRUE(fs::is_directory(lib.root / "Kestrix media" / "2020"));
    EXPECT_TRUE(fs::is_symlink(lib.root / "Kestrix media" / "shortcut"));
    EXPECT_EQ(read_file(lib.src / "a.jpg"), "a");  // the batch's own lines are undone
    EXPECT_EQ(read_file(lib.src / "b.jpg"), "b");
    // Every copy stays, as read.
    EXPECT_EQ(read_file(planted), planted_bytes);
    EXPECT_TRUE(exists_entry(in_mirror ? lib.manifest : lib.mirror));
    // Lines added to the library's copy are not this computer's, whatever they point at; the
    // destination bound refuses those of the private copy.
    const std::vector<std::string> reasons =
        in_mirror ? std::vector<std::string>{"nor proven to be written by this computer"}
                  : std::vector<std::string>{"it lies outside the batch's destination",
                                             "a link among its folders leads outside", "it is a folder", "it is a link"};
    for (const std::string& reason : reasons) {
      EXPECT_NE(text.find(reason), std::string::npos) << reason << "\n" << text;
    }
    EXPECT_NE(text.find("[ROLLBACK REFUSED] Left untouched '" + (lib.home / "thesis.odt").string() + "'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("6 line(s) refused"), std::string::npos) << text;
  }
}

TEST(RevertBounds, TheCheckTable) {
  Library lib;
  put_file(lib.root / "top.jpg", "directly in the root");
  fs::create_symlink(lib.month / "a.jpg", lib.month / "link.jpg");
  const std::string root = lib.root.string();
  struct Case {
    std::string final_dst;
    RevertTargetState state;
  } cases[] = {
      {(lib.month / "a.jpg").string(), RevertTargetState::inside},
      {(lib.root / "top.jpg").string(), RevertTargetState::inside},
      {(lib.month / "gone.jpg").string(), RevertTargetState::missing},
      {(lib.root / "Kestrix gone" / "x" / "y.jpg").string(), RevertTargetState::missing},
      {(lib.month / "link.jpg").string(), RevertTargetState::refused},
      {lib.month.string(), RevertTargetState::refused},
      {root, RevertTargetState::refused},
      {root + "2/x.jpg", RevertTargetState::refused},  // a sibling whose name begins alike
      {(lib.home / "notes.txt").string(), RevertTargetState::refused},
      {root + "/Kestrix media/../../home/notes.txt", RevertTargetState::refused},
      {(lib.root / "Kestrix media" / "shortcut" / "notes.txt").string(), RevertTargetState::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_revert_target(c.final_dst, root).state, c.state) << c.final_dst;
  }
  EXPECT_EQ(check_revert_target((lib.month / "a.jpg").string(), "").state, RevertTargetState::refused);
}

// A library drive that is not mounted: every destination is missing, and so is every source.
// Another user's batch in a log folder open to all (its record and private copy owned by uid
// 65534), the same after the folder was made private, and a log folder that is a link: the
// rollback window's revert and the session revert refuse the batch whole and touch nothing,
// reading either copy.
TEST(RevertBounds, ABatchInALogFolderOthersCouldWriteIsRefusedWhole) {
  enum class Fault { open_folder, made_private, folder_is_a_link };
  for (const RevertPolicy* policy : {&rollback_revert_policy(), &session_revert_policy()}) {
    for (const Fault fault : {Fault::open_folder, Fault::made_private, Fault::folder_is_a_link}) {
      for (const bool read_mirror : {false, true}) {
        SCOPED_TRACE(policy->missing_head + " fault " + std::to_string(static_cast<int>(fault)) +
                     (read_mirror ? " mirror" : " private copy"));
        Library lib;
        RevertContext context = lib.context(read_mirror ? lib.mirror : lib.manifest);
        const fs::path logs = lib.manifest.parent_path();
        std::string fault_text;
        if (fault == Fault::folder_is_a_link) {
          fs::rename(logs, lib.tmp / "real_logs");
          fs::create_directory_symlink(lib.tmp / "real_logs", logs);
          fault_text = "is a link, not a folder";
        } else {
          for (const fs::path& p : {lib.manifest, fs::path(source_record_path(lib.manifest.string()))}) {
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
          }
          ASSERT_EQ(::chmod(logs.c_str(), fault == Fault::open_folder ? 0777 : 0700), 0);
          fault_text = fault == Fault::open_folder ? "can be written by other users (mode 0777)"
                                                   : "is owned by another user (uid 65534)";
        }
        context.policy = policy;
        test::CaptureStderr err;
        auto sink = test::run_worker(context);
        const std::string text = err.text();
        ASSERT_EQ(sink->finished.size(), 1u);
        EXPECT_EQ(sink->finished[0].reverted, 0);
        EXPECT_EQ(read_file(lib.month / "a.jpg"), "a");
        EXPECT_EQ(read_file(lib.month / "b.jpg"), "b");
        EXPECT_FALSE(exists_entry(lib.src));
        EXPECT_TRUE(exists_entry(lib.mirror));
        EXPECT_NE(text.find(fault_text), std::string::npos) << text;
        ::chmod(logs.c_str(), 0700);
      }
    }
  }
}

TEST(RevertBounds, DestinationsThatAreMissingAreErrorsAndKeepTheManifest) {
  for (const RevertPolicy* policy : {&rollback_revert_policy(), &session_revert_policy()}) {
    SCOPED_TRACE(policy->missing_head);
    Library lib;
    put_file(lib.src / "b.jpg", "b");  // already back at its source: not an error
    fs::remove(lib.month / "b.jpg");
    fs::rename(lib.root, lib.tmp / "unmounted");
    test::CaptureStderr err;
    RevertContext context = lib.context(lib.manifest);
    context.policy = policy;
    auto sink = test::run_worker(context);
    const std::string text = err.text();
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, 0);
    EXPECT_EQ(sink->finished[0].missing, 1);
    EXPECT_EQ(sink->finished[0].errors, 1);
    EXPECT_TRUE(exists_entry(lib.manifest));
    EXPECT_NE(text.find(policy->missing_head + (lib.month / "a.jpg").string()), std::string::npos) << text;
    EXPECT_FALSE(exists_entry(lib.root));  // nothing was created in its place
  }
}

TEST(RevertBounds, ATornLastLineKeepsTheManifestAndIsCounted) {
  Library lib;
  const std::string whole = read_file(lib.manifest);
  test::write_file(lib.manifest, whole + "{\"original_src\": \"/x\", \"final_d");
  test::CaptureStderr err;
  auto sink = test::run_worker(lib.context(lib.manifest));
  const std::string text = err.text();
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 2);
  EXPECT_EQ(sink->finished[0].lines_left, 1);
  EXPECT_EQ(sink->finished[0].errors, 1);
  EXPECT_TRUE(exists_entry(lib.manifest));
  EXPECT_TRUE(exists_entry(lib.mirror));
  EXPECT_NE(text.find("1 line is left in the manifest, which is kept"), std::string::npos) << text;
  // Run again: the torn line is still there, the undone entries are passed over.
  auto again = test::run_worker(lib.context(lib.manifest));
  EXPECT_EQ(again->finished.at(0).reverted, 0);
  EXPECT_EQ(again->finished.at(0).errors, 1);
  EXPECT_EQ(read_file(lib.src / "a.jpg"), "a");
}

// A rating sidecar is journalled at one path for both (the writer's shape) and is deleted; a
// second revert finds it gone and counts nothing.
TEST(RevertBounds, RatingSidecarsAreDeleted) {
  Library lib;
  const fs::path xmp = lib.month / "a.xmp";
  put_file(xmp, "<x:xmpmeta/>");
  test::journal(lib.manifest, {{xmp.string(), xmp.string(), "xmp_rating_sidecar"}});
  auto sink = test::run_worker(lib.context(lib.manifest));
  EXPECT_EQ(sink->finished.at(0).reverted, 3);
  EXPECT_EQ(sink->finished.at(0).errors, 0);
  EXPECT_FALSE(exists_entry(xmp));
  EXPECT_FALSE(exists_entry(lib.manifest));
}

}  // namespace
}  // namespace kestrix::undo
