// Moves argv[1] to argv[2] with the verified transfer and kills itself with SIGKILL at the step
// argv[3] names: "before_commit" (staging file complete and journalled, not yet renamed),
// "after_commit" (renamed, the source still there), "after_journal" (the line written, the copy not
// yet renamed) or
// "after_source_removal" (source removed) or "while_copied_again" (the source saved over with its
// own bytes during the read, that copy discarded, the wait before the next copy under way). The
// journal lines go to the file argv[4]. Exit code 0 when no kill happened.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace {

class FileJournalHost : public kestrix::transfer::FileTransferHost {
 public:
  FileJournalHost(std::string journal, bool kill_after_line) : journal_(std::move(journal)), kill_(kill_after_line) {}
  void log(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                      std::optional<bool>) override {
    {
      std::ofstream(journal_, std::ios::app) << action << '\t' << original_src << '\t' << final_dst << '\n';
    }
    if (kill_) ::kill(::getpid(), SIGKILL);
  }
  void manifest_entries(const std::vector<kestrix::transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    for (const kestrix::transfer::JournalEntry& e : entries) manifest_entry(e.original_src, e.final_dst, e.action, dry_run);
  }
  void skipped_item(const std::string&, const std::string&, const std::string& reason, const std::string& path,
                    const std::string&, std::optional<bool>) override {
    std::ofstream(journal_, std::ios::app) << "skipped\t" << reason << '\t' << path << '\n';
  }
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "photos"; }

 private:
  std::string journal_;
  bool kill_ = false;
  std::mutex lock_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SRC DST STAGE JOURNAL\n", argv[0]);
    return 2;
  }
  const std::string stage = argv[3];
  const std::string src_w = kestrix::win_extended_path(argv[1]);
  kestrix::FileSystemOps ops = kestrix::real_file_system_ops();
  auto real_rename = ops.rename_no_replace;
  auto real_unlink = ops.unlink;
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (stage == "before_commit") ::kill(::getpid(), SIGKILL);
    int err = real_rename(from, to);
    if (err == 0 && stage == "after_commit") ::kill(::getpid(), SIGKILL);
    return err;
  };
  ops.unlink = [&](const std::string& path) {
    int err = real_unlink(path);
    if (err == 0 && path == src_w && stage == "after_source_removal") ::kill(::getpid(), SIGKILL);
    return err;
  };
  auto real_open = ops.open;
  auto real_read = ops.read;
  int src_fd = -1;
  bool saved_over = false;
  ops.open = [&](const std::string& path, int flags, mode_t mode) {
    const int fd = real_open(path, flags, mode);
    if (path == src_w && (flags & O_ACCMODE) == O_RDONLY) src_fd = fd;
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t size) {
    const ssize_t n = real_read(fd, buf, size);
    if (stage == "while_copied_again" && fd == src_fd && n > 0 && !saved_over) {
      // An editor saving the same bytes over the file: its content stays, its status changes.
      saved_over = true;
      const int wfd = ::open(src_w.c_str(), O_WRONLY);
      if (wfd < 0 || ::pwrite(wfd, buf, static_cast<std::size_t>(n), 0) != n) return static_cast<ssize_t>(-EIO);
      ::close(wfd);
    }
    return n;
  };
  ops.sleep = [&](std::chrono::duration<double>) {
    if (stage == "while_copied_again" && saved_over) ::kill(::getpid(), SIGKILL);
  };
  kestrix::ScopedFileSystemOps scoped(ops);
  FileJournalHost host(argv[4], stage == "after_journal");
  auto [ok, committed] = kestrix::transfer::safe_transfer_file(host, argv[1], argv[2]);
  std::printf("%d %s\n", ok ? 1 : 0, committed.c_str());
  return ok ? 0 : 1;
}
