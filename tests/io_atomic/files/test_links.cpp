/*
 * Checks how an entry is recognised as a link, a mount point or a placeholder whose content is in
 * the cloud. Windows attribute bits and tags are handed in as FileInfo values, which lets those
 * rules run on Linux; the other tests use real links and the /proc mount. Information passed in
 * may be older than the entry on disk, and both sources count when a link is looked for.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kestrix/io_atomic/files/links.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

TEST(LinkTests, AttributeBitsAndTags) {
  struct Case {
    const char* what;
    FileInfo info;
    bool link;
    bool placeholder;
  };
  // The FileInfo values are is_symlink, attribute bits and reparse tag. A link needs is_symlink,
  // or the reparse bit together with a mount point or symlink tag; neither bit nor tag suffices
  // alone. A placeholder needs one of the recall bits, or the offline bit together with the
  // reparse bit.
  const Case cases[] = {
      {"plain entry", {false, 0, 0}, false, false},
      {"symbolic link by type", {true, 0, 0}, true, false},
      {"junction or mounted volume", {false, WIN_FILE_ATTR_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT}, true, false},
      {"reparse symlink", {false, WIN_FILE_ATTR_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK}, true, false},
      {"tag without the reparse bit", {false, 0, IO_REPARSE_TAG_MOUNT_POINT}, false, false},
      {"cloud folder placeholder", {false, WIN_FILE_ATTR_REPARSE_POINT, 0x9000001A}, false, false},
      {"cloud file, recall on data access",
       {false, WIN_FILE_ATTR_REPARSE_POINT | WIN_FILE_ATTR_RECALL_ON_DATA_ACCESS, 0x9000001A}, false, true},
      {"recall on open", {false, WIN_FILE_ATTR_RECALL_ON_OPEN, 0}, false, true},
      {"offline and reparse point", {false, WIN_FILE_ATTR_OFFLINE | WIN_FILE_ATTR_REPARSE_POINT, 0x9000001A}, false, true},
      {"offline alone", {false, WIN_FILE_ATTR_OFFLINE, 0}, false, false},
      {"reparse point alone", {false, WIN_FILE_ATTR_REPARSE_POINT, 0}, false, false},
  };
  test::TempDir dir;
  test::write_file(dir / "f", "x");
  // An ordinary file on disk, so that the path itself adds no sign of a link and the given
  // information decides.
  const std::string plain = (dir / "f").string();
  for (const Case& c : cases) {
    EXPECT_EQ(is_reparse_or_symlink_dir(plain, c.info), c.link) << c.what;
    EXPECT_EQ(is_reparse_or_symlink_file(plain, c.info), c.link) << c.what;
    EXPECT_EQ(is_cloud_only_placeholder(plain, c.info), c.placeholder) << c.what;
  }
}

TEST(LinkTests, RealEntriesOnLinux) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  test::write_file(dir / "file.jpg", "x");
  fs::create_directory_symlink(dir / "folder", dir / "folder_link");
  fs::create_symlink(dir / "file.jpg", dir / "file_link.jpg");
  // The target does not exist, so this is recognised only if the entry itself is examined instead
  // of what it points to.
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    const char* name;
    bool link;
  };
  const Case cases[] = {
      {"folder", false}, {"file.jpg", false}, {"folder_link", true},
      {"file_link.jpg", true}, {"dangling", true}, {"missing", false},
  };
  for (const Case& c : cases) {
    const std::string p = (dir / c.name).string();
    EXPECT_EQ(is_reparse_or_symlink_dir(p), c.link) << c.name;
    // The folder and file variants must agree whatever the target is: folder_link is a link for
    // this one too.
    EXPECT_EQ(is_reparse_or_symlink_file(p), c.link) << c.name;
    EXPECT_EQ(is_folder_link(p), c.link) << c.name;
    EXPECT_FALSE(is_cloud_only_placeholder(p)) << c.name;
  }
  // A missing entry yields no information, and the checks above turn that into false rather than
  // an error.
  EXPECT_FALSE(read_file_info((dir / "missing").string()).has_value());
  EXPECT_FALSE(is_reparse_or_symlink_dir(""));
}

TEST(LinkTests, InformationTakenBeforeThePathBecameALinkStillGivesALink) {
  test::TempDir dir;
  fs::path p = dir / "entry";
  test::write_file(p, "x");
  std::optional<FileInfo> before = read_file_info(p.string());
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->is_symlink);
  fs::remove(p);
  fs::create_symlink(dir / "elsewhere", p);
  // The old information says "no link" while the disk now says otherwise; the link wins, so a
  // stale snapshot cannot lead a caller through it.
  EXPECT_TRUE(is_reparse_or_symlink_file(p.string(), before));
  EXPECT_TRUE(is_reparse_or_symlink_dir(p.string(), before));
}

TEST(LinkTests, FolderOnAnotherDeviceIsAMountPoint) {
  struct stat root {}, proc {};
  // Without a separate device for /proc there is no mount to test, so the test is skipped, not
  // failed.
  if (::stat("/", &root) != 0 || ::stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev) {
    GTEST_SKIP() << "no separate file system mounted on /proc";
  }
  EXPECT_TRUE(is_reparse_or_symlink_dir("/proc"));
  // A volume's root is no link: a search handed it, or meeting it, looks into it.
  EXPECT_FALSE(is_folder_link("/proc"));
  // Passing information that carries the mount point tag must not change the answer:
  // is_folder_link leaves mounts out, whereas is_reparse_or_symlink_dir counts them.
  EXPECT_FALSE(is_folder_link("/proc", read_file_info("/proc")));
  std::optional<FileInfo> info = read_file_info("/proc");
  ASSERT_TRUE(info.has_value());
  // On Linux a mount is reported with the same tag as a Windows junction, so callers can test one
  // value for both.
  EXPECT_EQ(info->reparse_tag, IO_REPARSE_TAG_MOUNT_POINT);
  EXPECT_FALSE(is_cloud_only_placeholder("/proc"));
  // The root folder itself is no mount point for a walk, and an ordinary folder is none either.
  EXPECT_FALSE(is_reparse_or_symlink_dir("/"));
  test::TempDir dir;
  EXPECT_FALSE(is_reparse_or_symlink_dir(dir.str()));
}
