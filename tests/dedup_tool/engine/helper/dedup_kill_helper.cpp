// Runs the duplicate finder over the sources argv[1] and argv[2] into argv[3], every move taken
// through the staged copy (as across devices), and SIGKILLs itself at the step argv[4] names, at
// the argv[5]-th move: "after_line" (the line written, nothing copied yet), "after_commit" (the
// copy under its final name, the source still there) or "after_removal" (the source removed);
// "none" runs to the end. With "--rollback MANIFEST" instead of the sources and destination, it
// rolls the run back (the same steps, for the files it puts back: "after_commit" once a copy is
// committed at its source, "after_removal" once the copy in the output folder is gone). Exit
// code 0 when no kill happened and nothing failed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"

using namespace kestrix;
using namespace kestrix::dedup;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bool rollback = argc == 5 && std::string(argv[1]) == "--rollback";
  if (argc != 6 && !rollback) {
    std::fprintf(stderr, "usage: %s SRC1 SRC2 DST STAGE N | --rollback MANIFEST STAGE N\n", argv[0]);
    return 2;
  }
  const std::string stage = argv[argc - 2];
  const int at = std::stoi(argv[argc - 1]);
  // The files whose removal counts as the step: the second source's (a run), the output
  // folders' (a rollback).
  const std::string moved_from = rollback ? std::string() : std::string(argv[2]) + "/";
  int commits = 0, lines = 0, removals = 0;
  FileSystemOps ops = real_file_system_ops();
  // The destination answers as another device: its moves are staged copies.
  const std::string dst = rollback ? std::string() : std::string(argv[3]) + "/";
  ops.stat = [&](const std::string& path, struct stat* st) {
    const int err = real_file_system_ops().stat(path, st);
    if (err == 0 && !rollback && path.starts_with(dst)) st->st_dev ^= 1;
    return err;
  };
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_dedup_") == std::string::npos) return EXDEV;
    const int err = real_file_system_ops().rename_no_replace(from, to);
    if (err == 0 && ++commits == at && stage == "after_commit") ::kill(::getpid(), SIGKILL);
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
    const bool counted = rollback ? path.find("/Arquivos Duplicados/") != std::string::npos : path.starts_with(moved_from);
    if (err == 0 && counted && ++removals == at && stage == "after_removal") ::kill(::getpid(), SIGKILL);
    return err;
  };
  ScopedFileSystemOps scoped(ops);
  if (rollback) {
    // As the window gives it: the private log folder beside the destination, where the run keeps
    // its record and the key of its lines' proof.
    DedupRestoreSources restore;
    restore.private_log_dir = (fs::path(argv[2]).parent_path().parent_path().parent_path() / "private_logs").string();
    const DedupRollbackStats st = DedupEngine::rollback_manifest(
        argv[2], [](const std::string& line) { std::printf("%s\n", line.c_str()); }, {}, restore);
    std::printf("%lld restored, %lld errors\n", static_cast<long long>(st.restored_files),
                static_cast<long long>(st.errors));
    return st.errors == 0 ? 0 : 1;
  }
  DedupEngineOptions opt;
  opt.source_dirs = {argv[1], argv[2]};
  opt.dst_root = argv[3];
  opt.dry_run = false;
  opt.private_log_dir = (fs::path(argv[3]).parent_path() / "private_logs").string();
  opt.log_cb = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  DedupEngine engine(opt);
  const DedupMetrics m = engine.run();
  std::printf("%lld moved, %lld errors\n", static_cast<long long>(m.exact_dups_count), static_cast<long long>(m.errors));
  return m.errors == 0 ? 0 : 1;
}
