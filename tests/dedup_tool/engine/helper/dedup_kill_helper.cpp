// Runs the duplicate finder over the sources argv[1] and argv[2] into argv[3], every move taken
// through the staged copy (as across devices), and SIGKILLs itself at the step argv[4] names, at
// the argv[5]-th move: "after_commit" (the copy under its final name, no line yet), "after_line"
// (the line written, the source still there) or "after_removal" (the source removed). Exit code 0
// when no kill happened.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"

using namespace kestrix;
using namespace kestrix::dedup;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s SRC1 SRC2 DST STAGE N\n", argv[0]);
    return 2;
  }
  const std::string stage = argv[4];
  const int at = std::stoi(argv[5]);
  const std::string src2 = std::string(argv[2]) + "/";
  int commits = 0, lines = 0, removals = 0;
  FileSystemOps ops = real_file_system_ops();
  // The destination answers as another device: its moves are staged copies.
  const std::string dst = std::string(argv[3]) + "/";
  ops.stat = [&](const std::string& path, struct stat* st) {
    const int err = real_file_system_ops().stat(path, st);
    if (err == 0 && path.starts_with(dst)) st->st_dev ^= 1;
    return err;
  };
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.starts_with(src2)) return EXDEV;
    const int err = real_file_system_ops().rename_no_replace(from, to);
    if (err == 0 && from.find(".staging_dedup_") != std::string::npos && ++commits == at && stage == "after_commit") {
      ::kill(::getpid(), SIGKILL);
    }
    return err;
  };
  ops.write_all = [&](int fd, std::string_view data) {
    const int err = real_file_system_ops().write_all(fd, data);
    if (err == 0 && data.starts_with("{\"type\": \"move\"") && ++lines == at && stage == "after_line") {
      ::kill(::getpid(), SIGKILL);
    }
    return err;
  };
  ops.unlink = [&](const std::string& path) {
    const int err = real_file_system_ops().unlink(path);
    if (err == 0 && path.starts_with(src2) && ++removals == at && stage == "after_removal") ::kill(::getpid(), SIGKILL);
    return err;
  };
  ScopedFileSystemOps scoped(ops);
  DedupEngineOptions opt;
  opt.source_dirs = {argv[1], argv[2]};
  opt.dst_root = argv[3];
  opt.dry_run = false;
  DedupEngine engine(opt);
  const DedupMetrics m = engine.run();
  std::printf("%lld moved, %lld errors\n", static_cast<long long>(m.exact_dups_count), static_cast<long long>(m.errors));
  return 0;
}
