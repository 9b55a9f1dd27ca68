/*
 * Builds small folder trees on disk, walks them with platform::walk_directory and compares the
 * folders visited with the expected lists. A Recorder supplies the visitor callbacks and stores
 * what they see as paths relative to the top; many tests wrap its before callback to look at a
 * folder, prune it or change the disk in the middle of a walk. The before callback runs ahead of a
 * folder's children and after runs behind them. Links, swapped folders, listing errors and mount
 * points are covered, as are the listing functions used without a walk.
 */
#include "kestrix/platform/dir_walker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

using namespace kestrix;
using kestrix::test::TempDir;
using kestrix::test::write_file;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<platform::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The paths visited top-down, relative to the top ("" for the top).
struct Recorder {
  // The top must be spelled exactly as it is passed to walk_directory, without a slash at its end,
  // because rel cuts paths by its length.
  explicit Recorder(std::string t) : top(std::move(t)) {}
  std::string top;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<std::pair<std::string, int>> errors;

  // With top "/tmp/x" the path "/tmp/x/a/y" loses six characters and the slash, which leaves
  // "a/y". Paths that are not below the top must not be passed in.
  std::string rel(const std::string& path) const { return path == top ? "" : path.substr(top.size() + 1); }

  // The callbacks hold a pointer to this Recorder, so it has to stay in place and outlive every
  // walk that uses the visitor.
  platform::WalkVisitor visitor() {
    platform::WalkVisitor v;
    v.before = [this](platform::WalkFolder& f) {
      before.push_back(rel(f.path()));
      return platform::WalkAction::proceed;
    };
    v.after = [this](platform::WalkFolder& f) {
      after.push_back(rel(f.path()));
      return platform::WalkAction::proceed;
    };
    v.on_error = [this](const std::string& path, std::error_code ec) { errors.emplace_back(rel(path), ec.value()); };
    return v;
  }
};

void make_tree(const fs::path& root) {
  // Names chosen so that byte order differs from any plausible creation order.
  for (const char* d : {"b", "a", "C", "\xc3\xa9t\xc3\xa9", "a/z", "a/y", "b/deep", "b/deep/er"}) fs::create_directories(root / d);
  for (const char* f : {"top.jpg", "a/z/1.jpg", "a/2.txt", "b/deep/er/3.mp3", "C/4", "\xc3\xa9t\xc3\xa9/5.png"}) {
    write_file(root / f, "x");
  }
}

}  // namespace

TEST(DirWalker, SortedWalkIsTopDownDepthFirstInByteOrderAndBottomUpAfterChildren) {
  TempDir tmp;
  make_tree(tmp.path());
  Recorder rec{tmp.str()};
  std::vector<std::vector<std::string>> files_seen;
  auto v = rec.visitor();
  // Copies the recording callback before v.before is replaced. A wrapper that called v.before
  // itself would call itself without end.
  auto record_before = v.before;
  v.before = [&](platform::WalkFolder& f) {
    // Filled in visiting order, so index 0 below is the top folder.
    files_seen.push_back(names_of(f.files()));
    return record_before(f);
  };
  platform::WalkOptions opt;
  opt.sorted = true;
  // The walk returns an error code, which is false when there was no error.
  EXPECT_FALSE(platform::walk_directory(tmp.str(), v, opt));
  // "C" (0x43) < "a" < "b" < "été" (0xC3...).
  const std::vector<std::string> pre = {"", "C", "a", "a/y", "a/z", "b", "b/deep", "b/deep/er", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(rec.before, pre);
  // A folder follows all its descendants here, so the top comes last, while "C" still precedes "a"
  // among the siblings.
  const std::vector<std::string> post = {"C", "a/y", "a/z", "a", "b/deep/er", "b/deep", "b", "\xc3\xa9t\xc3\xa9", ""};
  EXPECT_EQ(rec.after, post);
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(files_seen[0], std::vector<std::string>{"top.jpg"});
}

TEST(DirWalker, ListingOrderWalkVisitsEveryFolderOnceWithEntryNamesAndIndexes) {
  TempDir tmp;
  make_tree(tmp.path());
  Recorder rec{tmp.str()};
  auto v = rec.visitor();
  // An empty callback has to be accepted; this walk uses before alone.
  v.after = nullptr;
  std::vector<std::string> top_names;
  auto record_before = v.before;
  v.before = [&](platform::WalkFolder& f) {
    if (f.depth() == 0) {
      top_names = f.entry_names();
      // The top has no parent inside the walk, which shows as descriptor -1 and an empty name.
      EXPECT_EQ(f.parent_fd(), -1);
      EXPECT_EQ(f.name(), "");
    } else {
      EXPECT_GE(f.parent_fd(), 0);
      // Joining the parent's path and the folder's name has to give back the walk's own spelling
      // of the path.
      EXPECT_EQ(f.path(), platform::join_walk_path(fs::path(f.path()).parent_path().string(), f.name()));
    }
    // The index counts positions in entry_names, which holds files and folders together. It is
    // therefore not the position within subfolders or files.
    for (const auto& e : f.subfolders()) EXPECT_EQ(f.entry_names()[e.index], e.name);
    for (const auto& e : f.files()) EXPECT_EQ(f.entry_names()[e.index], e.name);
    return record_before(f);
  };
  EXPECT_FALSE(platform::walk_directory(tmp.str(), v));
  // Both sides are sorted because without opt.sorted the order of siblings depends on the file
  // system.
  EXPECT_EQ(sorted(rec.before), sorted({"", "C", "a", "a/y", "a/z", "b", "b/deep", "b/deep/er", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(sorted(top_names), sorted({"C", "a", "b", "\xc3\xa9t\xc3\xa9", "top.jpg"}));
  // Depth first: a folder's descendants come right after it.
  const auto at = [&](const std::string& p) { return std::find(rec.before.begin(), rec.before.end(), p) - rec.before.begin(); };
  // "b" has the single child "deep", which has the single child "er", so these distances of 1 and
  // 2 hold for any order of siblings.
  EXPECT_EQ(at("b/deep"), at("b") + 1);
  EXPECT_EQ(at("b/deep/er"), at("b") + 2);
}

TEST(DirWalker, PrunedSubfoldersAreNotEnteredAndStopEndsTheWalk) {
  TempDir tmp;
  make_tree(tmp.path());
  Recorder rec{tmp.str()};
  auto v = rec.visitor();
  auto record_before = v.before;
  v.before = [&](platform::WalkFolder& f) {
    // A reference to the walk's own list: erasing an entry here, before the children are entered,
    // is what prunes it. The names are tested at every depth, so "a/z" goes while "a/y" stays.
    auto& subs = f.subfolders();
    subs.erase(std::remove_if(subs.begin(), subs.end(), [](const auto& e) { return e.name == "b" || e.name == "z"; }),
               subs.end());
    return record_before(f);
  };
  platform::WalkOptions opt;
  opt.sorted = true;
  platform::walk_directory(tmp.str(), v, opt);
  EXPECT_EQ(rec.before, (std::vector<std::string>{"", "C", "a", "a/y", "\xc3\xa9t\xc3\xa9"}));

  Recorder stop{tmp.str()};
  auto sv = stop.visitor();
  auto stop_before = sv.before;
  sv.before = [&](platform::WalkFolder& f) {
    stop_before(f);
    // Stops from inside the before callback, after "a" itself has been recorded.
    return f.name() == "a" ? platform::WalkAction::stop : platform::WalkAction::proceed;
  };
  platform::walk_directory(tmp.str(), sv, opt);
  EXPECT_EQ(stop.before, (std::vector<std::string>{"", "C", "a"}));
  // "C" was finished before the stop. Neither "a" nor the top gets its after call, so clean-up
  // placed in after cannot count on running once a walk is stopped.
  EXPECT_EQ(stop.after, (std::vector<std::string>{"C"}));
}

TEST(DirWalker, LinksBelowTheTopAreListedByTargetKindAndNeverEntered) {
  TempDir tmp;
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside / "inner");
  write_file(outside / "secret.jpg", "s");
  const fs::path top = tmp / "top";
  fs::create_directories(top / "real");
  write_file(top / "real" / "f.jpg", "abcd");
  fs::create_directory_symlink(outside, top / "to_outside");
  fs::create_symlink(top / "real" / "f.jpg", top / "to_file.jpg");
  // The target does not exist, so this link has no target kind and is expected among the files.
  fs::create_symlink(tmp / "missing", top / "dangling");

  Recorder rec{top.string()};
  auto v = rec.visitor();
  auto record_before = v.before;
  // Copied out of the callback so that they can be checked once the walk is over.
  std::vector<platform::DirEntry> top_folders, top_files;
  platform::WalkStatus link_status, target_status;
  v.before = [&](platform::WalkFolder& f) {
    if (f.depth() == 0) {
      top_folders = f.subfolders();
      top_files = f.files();
      // Without follow_link the status describes the link itself; the next call describes the file
      // it points to.
      EXPECT_FALSE(f.stat("to_file.jpg", link_status));
      EXPECT_FALSE(f.stat("to_file.jpg", target_status, /*follow_link=*/true));
    }
    return record_before(f);  // keeps every sub-folder, the link included
  };
  platform::WalkOptions opt;
  opt.sorted = true;
  EXPECT_FALSE(platform::walk_directory(top.string(), v, opt));
  // "to_outside" was left in the list of sub-folders and still was not entered: being listed does
  // not mean being walked when the entry is a link.
  EXPECT_EQ(rec.before, (std::vector<std::string>{"", "real"}));
  ASSERT_EQ(names_of(top_folders), (std::vector<std::string>{"real", "to_outside"}));
  EXPECT_FALSE(top_folders[0].is_link);
  EXPECT_TRUE(top_folders[1].is_link);
  ASSERT_EQ(names_of(top_files), (std::vector<std::string>{"dangling", "to_file.jpg"}));
  EXPECT_TRUE(top_files[0].is_link);
  EXPECT_TRUE(top_files[1].is_link);
  EXPECT_TRUE(link_status.is_symlink);
  EXPECT_FALSE(target_status.is_symlink);
  EXPECT_TRUE(target_status.is_regular);
  // The size is that of the target's content "abcd".
  EXPECT_EQ(target_status.size, 4u);
}

TEST(DirWalker, ATopThatIsALinkIsWalked) {
  TempDir tmp;
  fs::create_directories(tmp / "real" / "sub");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  Recorder rec{(tmp / "link").string()};
  // The paths handed to the visitor start with the link's own path, not with the resolved folder;
  // otherwise rel would not give "sub".
  EXPECT_FALSE(platform::walk_directory(rec.top, rec.visitor()));
  EXPECT_EQ(rec.before, (std::vector<std::string>{"", "sub"}));
}

TEST(DirWalker, ALinkSwappedInAfterTheListingIsNotFollowed) {
  TempDir tmp;
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside / "below");
  const fs::path top = tmp / "top";
  fs::create_directories(top / "victim" / "kid");
  Recorder rec{top.string()};
  auto v = rec.visitor();
  auto record_before = v.before;
  v.before = [&](platform::WalkFolder& f) {
    if (f.depth() == 0) {
      // The top has been listed by now, with "victim" as a real folder, but "victim" has not been
      // entered. The rename and the new link put another object under the listed name in that
      // interval.
      fs::rename(top / "victim", tmp / "moved");
      fs::create_directory_symlink(outside, top / "victim");
    }
    return record_before(f);
  };
  platform::walk_directory(top.string(), v);
  // Neither "outside/below" nor the moved "kid" is visited.
  EXPECT_EQ(rec.before, std::vector<std::string>{""});
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0].first, "victim");
  // Opening a link with O_NOFOLLOW fails with ELOOP, or with ENOTDIR when O_DIRECTORY is given as
  // well; both mean that the link was refused.
  EXPECT_TRUE(rec.errors[0].second == ELOOP || rec.errors[0].second == ENOTDIR) << rec.errors[0].second;
}

TEST(DirWalker, AFolderThatCannotBeListedIsReportedOnceAndTheRestIsWalked) {
  TempDir tmp;
  make_tree(tmp.path());
  Recorder rec{tmp.str()};
  platform::WalkOptions opt;
  opt.sorted = true;
  // The hook gets the full path ahead of the listing, and an error it returns counts as a failed
  // listing. Permission bits would not do here, since they do not stop root from listing a folder.
  opt.before_list = [&](const std::string& path) -> std::error_code {
    if (path == (tmp / "b").string()) return {EACCES, std::generic_category()};
    return {};
  };
  // A failure below the top goes to on_error and leaves the walk's own result free of error; "b"
  // loses its before call and its whole subtree.
  EXPECT_FALSE(platform::walk_directory(tmp.str(), rec.visitor(), opt));
  EXPECT_EQ(rec.before, (std::vector<std::string>{"", "C", "a", "a/y", "a/z", "\xc3\xa9t\xc3\xa9"}));
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0], (std::pair<std::string, int>{"b", EACCES}));

  Recorder missing{(tmp / "nope").string()};
  // When the top itself cannot be listed the error is both returned and reported once, and no
  // folder is visited.
  const std::error_code ec = platform::walk_directory(missing.top, missing.visitor());
  EXPECT_EQ(ec.value(), ENOENT);
  EXPECT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(missing.before.empty());
}

TEST(DirWalker, ASubfolderListedDuringTheVisitIsNotListedAgainWhenEntered) {
  TempDir tmp;
  fs::create_directories(tmp / "keep");
  fs::create_directories(tmp / "swap");
  write_file(tmp / "keep" / "old.jpg", "x");
  write_file(tmp / "swap" / "old.jpg", "x");
  std::map<std::string, std::vector<std::string>> files_at_entry;
  platform::WalkVisitor v;
  v.before = [&](platform::WalkFolder& f) {
    if (f.depth() == 0) {
      std::error_code ec;
      const platform::Listing* keep = f.list_subfolder("keep", ec);
      EXPECT_NE(keep, nullptr);
      // EXPECT_NE does not leave the callback, so this return keeps the null pointer from being
      // used below.
      if (keep == nullptr) return platform::WalkAction::stop;
      EXPECT_EQ(keep->entry_names(), std::vector<std::string>{"old.jpg"});
      EXPECT_EQ(f.list_subfolder("keep", ec), keep);  // asked twice: the same listing
      EXPECT_NE(f.list_subfolder("swap", ec), nullptr);
      EXPECT_EQ(f.list_subfolder("absent", ec), nullptr);
      EXPECT_EQ(ec.value(), ENOENT);
      // The same folder gains a file: the walk keeps the listing it already has.
      write_file(tmp / "keep" / "new.jpg", "x");
      // Another folder takes the place of the listed one: it is listed afresh.
      fs::rename(tmp / "swap", tmp / "gone");
      // A new directory under the old name. Its identity differs from that of the folder listed a
      // moment ago, so the kept listing must not be used for it.
      fs::create_directories(tmp / "swap");
      write_file(tmp / "swap" / "fresh.jpg", "x");
    } else {
      files_at_entry[f.name()] = names_of(f.files());
    }
    return platform::WalkAction::proceed;
  };
  platform::walk_directory(tmp.str(), v);
  // "new.jpg" was on disk before "keep" was entered, so its absence shows that the listing made
  // during the top's visit was used again.
  EXPECT_EQ(files_at_entry["keep"], std::vector<std::string>{"old.jpg"});
  EXPECT_EQ(files_at_entry["swap"], std::vector<std::string>{"fresh.jpg"});
}

TEST(DirWalker, BottomUpCleanUpRemovesEmptiedFoldersThroughTheParentDescriptor) {
  TempDir tmp;
  fs::create_directories(tmp / "top" / "e1" / "e2");
  fs::create_directories(tmp / "top" / "full");
  write_file(tmp / "top" / "full" / "keep.jpg", "x");
  platform::WalkVisitor v;
  // Bottom-up order makes one pass enough: "e2" is removed first, which leaves "e1" empty by the
  // time its own after call comes.
  v.after = [&](platform::WalkFolder& f) {
    platform::Listing now;
    // Reads the folder again through its open descriptor, because removing a child during this
    // walk has changed what it holds.
    EXPECT_FALSE(platform::list_folder_fd(f.fd(), now));
    // The depth check spares the top, which has no parent descriptor to remove it through.
    if (f.depth() > 0 && now.count() == 0) {
      // The name is resolved against the parent's open descriptor, not by walking a full path
      // again. AT_REMOVEDIR makes unlinkat act like rmdir, which refuses a folder that is not
      // empty.
      EXPECT_EQ(::unlinkat(f.parent_fd(), f.name().c_str(), AT_REMOVEDIR), 0);
    }
    return platform::WalkAction::proceed;
  };
  platform::walk_directory((tmp / "top").string(), v);
  EXPECT_FALSE(fs::exists(tmp / "top" / "e1"));
  EXPECT_TRUE(fs::exists(tmp / "top" / "full" / "keep.jpg"));
}

TEST(DirWalker, AMountPointBelowTheTopIsReportedAndEnteredOnlyWhenAsked) {
  TempDir tmp;
  fs::create_directories(tmp / "mnt");
  // Mounting needs a privilege that an ordinary test run may lack, so a refusal skips the test.
  if (::mount("kestrix-test", (tmp / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Declared after tmp and so destroyed before it, even when a check ends the test early.
  // MNT_DETACH unmounts although something may still be using the mount.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{(tmp / "mnt").string()};
  // Created after the mount, so this folder lives in the tmpfs and is reachable only by crossing
  // into it.
  fs::create_directories(tmp / "mnt" / "inside");
  for (bool cross : {false, true}) {
    Recorder rec{tmp.str()};
    auto v = rec.visitor();
    auto record_before = v.before;
    bool reported = false;
    v.before = [&](platform::WalkFolder& f) {
      if (f.depth() == 0) {
        platform::WalkStatus st;
        EXPECT_FALSE(f.stat("mnt", st));
        // The mount point is flagged in the top's visit in both rounds, whether or not it is
        // entered afterwards.
        reported = st.is_mount_point;
      }
      return record_before(f);
    };
    platform::WalkOptions opt;
    opt.sorted = true;
    opt.cross_mounts = cross;
    platform::walk_directory(tmp.str(), v, opt);
    EXPECT_TRUE(reported);
    if (cross) {
      EXPECT_EQ(rec.before, (std::vector<std::string>{"", "mnt", "mnt/inside"}));
    } else {
      EXPECT_EQ(rec.before, std::vector<std::string>{""});
    }
  }
}

TEST(DirWalker, ListFolderSortsOnRequestAndReportsAMissingFolder) {
  TempDir tmp;
  for (const char* n : {"b.jpg", "B.jpg", "a.jpg"}) write_file(tmp / n, "x");
  fs::create_directories(tmp / "dir");
  platform::Listing listing;
  platform::ListOptions opt;
  opt.sorted = true;
  EXPECT_FALSE(platform::list_folder(tmp.str(), listing, opt));
  // Byte order puts "B" (0x42) before "a" (0x61), and entry_names mixes files and folders in that
  // one order.
  EXPECT_EQ(listing.entry_names(), (std::vector<std::string>{"B.jpg", "a.jpg", "b.jpg", "dir"}));
  EXPECT_EQ(names_of(listing.folders), std::vector<std::string>{"dir"});
  EXPECT_EQ(platform::list_folder((tmp / "none").string(), listing).value(), ENOENT);
}
