// A headless run of the duplicate finder for measurements: a dry run over the given sources
// (or, with --real, a real one that moves the copies, variants and temporary junk under DIR and
// removes the emptied folders), printing the time from run() to the line that announces the exact
// groups, the number of groups, the hash-cache hits and what the run set aside.
//
//   kestrix_dedup_find --dst DIR [--real] [--lock SOURCE] [--cache DIR] [--no-software-protection]
//                      [--no-cache] [--log-dir DIR] SOURCE...
//   kestrix_dedup_find --rollback MANIFEST [--log-dir DIR] [SOURCE...]   (undoes a real run)
//   kestrix_dedup_find --make-history RUNS LINES [--unfinished] --dst DIR [--log-dir DIR] SOURCE
//       (writes RUNS past runs' manifests of LINES finished moves each beside DIR, with their
//       records and proofs, and, unless --unfinished, the mark of a finished run: see
//       dedup_history.hpp)
// DIR is the private log folder (the per-user one by default): the run's record of its sources
// and the key of its manifest lines' proof, which the rollback checks, live there.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dedup_history.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

int main(int argc, char** argv) {
  using namespace kestrix::dedup;
  DedupEngineOptions opt;
  opt.dry_run = true;
  bool quiet = false;
  std::optional<std::string> rollback;
  int history_runs = -1, history_lines = 0;
  bool history_finished = true;
  std::string log_dir = kestrix::get_log_dir();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rollback" && i + 1 < argc) {
      rollback = argv[++i];
    } else if (a == "--make-history" && i + 2 < argc) {
      history_runs = std::stoi(argv[++i]);
      history_lines = std::stoi(argv[++i]);
    } else if (a == "--unfinished") {
      history_finished = false;
    } else if (a == "--dst" && i + 1 < argc) {
      opt.dst_root = argv[++i];
    } else if (a == "--cache" && i + 1 < argc) {
      opt.manifest_dir = std::string(argv[++i]);
    } else if (a == "--log-dir" && i + 1 < argc) {
      log_dir = argv[++i];
    } else if (a == "--real") {
      opt.dry_run = false;
    } else if (a == "--lock" && i + 1 < argc) {
      if (!opt.locked_reference_dirs) opt.locked_reference_dirs.emplace();
      opt.locked_reference_dirs->insert(argv[++i]);
    } else if (a == "--no-software-protection") {
      opt.protect_software_dirs = false;
    } else if (a == "--no-cache") {
      opt.use_hash_cache = false;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else {
      opt.source_dirs.push_back(a);
    }
  }
  // As the window does: the private log folder holds the run's record and the key of its lines'
  // proof; the sources given are the settings' sources of a run without a record.
  opt.private_log_dir = log_dir;
  if (history_runs >= 0) {
    if (opt.dst_root.empty() || opt.source_dirs.size() != 1) {
      std::fprintf(stderr, "--make-history needs --dst DIR and one SOURCE\n");
      return 2;
    }
    bench_history::make_history(opt.dst_root, log_dir, opt.source_dirs.front(), history_runs, history_lines,
                                history_finished);
    return 0;
  }
  if (rollback) {
    const auto start = std::chrono::steady_clock::now();
    DedupRestoreSources restore;
    restore.private_log_dir = log_dir;
    DedupRollbackStats st;
    try {
      st = DedupEngine::rollback_manifest(
          *rollback, [&](const std::string& line) {
            if (!quiet) std::printf("%s\n", line.c_str());
          },
          {}, restore);
    } catch (const std::exception& e) {
      // A manifest that cannot be read is refused before anything was touched.
      std::fprintf(stderr, "error: the manifest '%s' cannot be read, nothing was rolled back: %s\n",
                   rollback->c_str(), e.what());
      return 1;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rollback_s=%.3f restored=%lld recreated=%lld errors=%lld peak_rss_kb=%ld\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<long long>(st.restored_files), static_cast<long long>(st.recreated_dirs),
                static_cast<long long>(st.errors), usage.ru_maxrss);
    return st.errors == 0 ? 0 : 1;
  }
  if (opt.dst_root.empty() || opt.source_dirs.empty()) {
    std::fprintf(stderr,
                 "usage: kestrix_dedup_find --dst DIR [--real] [--lock SOURCE] [--cache DIR] "
                 "[--no-software-protection] [--no-cache] [--quiet] SOURCE...\n"
                 "       kestrix_dedup_find --rollback MANIFEST [--log-dir DIR] [--quiet] [SOURCE...]\n"
                 "       (--log-dir: the private log folder, by default the per-user one)\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::optional<double> found_at;
  opt.log_cb = [&](const std::string& line) {
    if (line.starts_with("\U0001F4E6 Encontrados")) {
      found_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!quiet) {
      std::printf("[+%.3fs] %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  line.c_str());
    }
  };
  DedupEngine engine(opt);
  const DedupMetrics m = engine.run();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("time_to_groups_s=%.3f groups=%zu cache_hits=%lld cache_misses=%lld scanned=%lld errors=%lld "
              "peak_rss_kb=%ld\n",
              found_at.value_or(-1.0), engine.run_state().exact_groups.size(),
              static_cast<long long>(m.cache_hits), static_cast<long long>(m.cache_misses),
              static_cast<long long>(m.total_scanned), static_cast<long long>(m.errors), usage.ru_maxrss);
  std::printf("total_s=%.3f dry_run=%d cancelled=%d dups=%lld dup_bytes=%lld variants=%lld temp_junk=%lld "
              "empty_dirs=%lld os_junk=%lld manifest=%s\n",
              total_s, m.dry_run ? 1 : 0, m.cancelled ? 1 : 0, static_cast<long long>(m.exact_dups_count),
              static_cast<long long>(m.exact_dups_bytes), static_cast<long long>(m.variants_count),
              static_cast<long long>(m.temp_junk_count), static_cast<long long>(m.empty_dirs_removed),
              static_cast<long long>(m.os_junk_removed), m.manifest_path.c_str());
  return found_at ? 0 : 1;
}
