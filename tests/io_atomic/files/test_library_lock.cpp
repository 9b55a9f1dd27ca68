// The library's lock is the only road into a library: a take that cannot lock (a read-only volume,
// a history folder this user may not write, a folder that cannot be made) is refused with the one
// refusal line naming its cause, and leaves no folder it made. The faults come through the
// file-system seam (the tests run as root, whom permissions do not stop).

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LibraryLock, ALockThatCannotBeTakenRefusesTheRunNamingItsCauseAndLeavesNoFolder) {
  struct Case {
    const char* name;
    bool library_there;        // the library folder exists (without its history folder)
    const char* failing_call;  // "open" (the lock file) or "mkdir" (a folder on the way)
    int error;
    const char* cause;  // what the refusal says between its parentheses
  };
  const Case cases[] = {
      {"read-only volume", true, "open", EROFS, "kestrix_library.lock': Read-only file system"},
      {"history folder not writable", true, "open", EACCES, "kestrix_library.lock': Permission denied"},
      {"not permitted", true, "open", EPERM, "kestrix_library.lock': Operation not permitted"},
      {"lock file's folder gone", true, "open", ENOENT, "kestrix_library.lock': No such file or directory"},
      {"history folder on a read-only volume", true, "mkdir", EROFS,
       "Kestrix History' cannot be made: Read-only file system"},
      {"history folder in a folder this user may not write", true, "mkdir", EACCES,
       "Kestrix History' cannot be made: Permission denied"},
      {"new library's lock file", false, "open", EACCES, "kestrix_library.lock': Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path lib = tmp / "lib";
    if (c.library_there) fs::create_directories(lib);
    FileSystemOps ops = real_file_system_ops();
    const std::string call = c.failing_call;
    if (call == "open") {
      // A folder this user may not write refuses the making of the file; opening it for reading
      // then finds none.
      ops.open = [&c](const std::string& path, int flags, mode_t mode) {
        if (ends_with(path, LIBRARY_LOCK_FILE_NAME) && (c.error != EACCES || (flags & O_CREAT) != 0)) return -c.error;
        return real_file_system_ops().open(path, flags, mode);
      };
    } else {
      ops.mkdir = [&c](const std::string& path, mode_t mode) {
        if (ends_with(path, "Kestrix History")) return c.error;
        return real_file_system_ops().mkdir(path, mode);
      };
    }
    LibraryLock lock;
    {
      ScopedFileSystemOps seam(ops);
      lock = LibraryLock::take(lib.string());
    }
    EXPECT_FALSE(lock.held());
    const std::string head = "\u26D4 The library '" + lib.string() + "' cannot be locked for this run (";
    EXPECT_EQ(lock.refusal().rfind(head, 0), 0u) << lock.refusal();
    EXPECT_TRUE(ends_with(lock.refusal(), std::string(c.cause) + "), so this run changes no file")) << lock.refusal();
    // The folders the take made went again: the library is as it was.
    EXPECT_FALSE(fs::exists(lib / "Kestrix History"));
    EXPECT_EQ(fs::exists(lib), c.library_there);
    if (c.library_there) {
      EXPECT_TRUE(fs::is_empty(lib));
    }

    // Without the fault the same library is locked.
    const LibraryLock again = LibraryLock::take(lib.string());
    EXPECT_TRUE(again.held()) << again.refusal();
  }
}

// A step on a library that exists (a revert, a curator's action) makes nothing where a library is
// gone: it is refused, and no folder is made in its place.
TEST(LibraryLock, AStepOnALibraryThatIsGoneIsRefusedAndMakesNoFolder) {
  test::TempDir tmp;
  const fs::path lib = tmp / "gone";
  const LibraryLock lock = LibraryLock::take(lib.string(), LibraryLock::Make::history_only);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.refusal(), "\u26D4 The library '" + lib.string() +
                                "' cannot be locked for this run (the library folder is not there), so this run "
                                "changes no file");
  EXPECT_FALSE(fs::exists(lib));

  // A library that is there gets its history folder, as a run's start makes it.
  fs::create_directories(lib);
  const LibraryLock held = LibraryLock::take(lib.string(), LibraryLock::Make::history_only);
  EXPECT_TRUE(held.held()) << held.refusal();
  EXPECT_TRUE(fs::is_regular_file(lib / "Kestrix History" / LIBRARY_LOCK_FILE_NAME));
}

}  // namespace
}  // namespace kestrix
