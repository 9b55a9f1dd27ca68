// Staging files left in the library by a run of this program that was killed (staging_sweep.hpp).
//
// A verified copy is written to "<name>.staging_<pid>_<tid>.tmp" beside its final name and
// renamed only once it is complete; a process killed before that leaves the staging file. At the
// start of a run the library's folders are searched for such names, and one is removed only when
//   - its name has exactly that form, it is a regular file (never a link or a folder),
//   - the process it names is not running (nor is it this process: its own staging files belong
//     to transfers in progress),
//   - and what it holds is still elsewhere: its bytes are the beginning (or the whole) of a file
//     this run collected from its sources, or of the journalled file under its final name; or it
//     stands for a file the program generates (a report page, the audit trail CSV, a .nfo, a
//     poster) and holds only the opening of one, which the program writes again.
// Anything else stays untouched: a user's file is never removed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrix/ingest/run_journal/staging_sweep.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::run_journal {

namespace {

constexpr std::size_t HEAD_BYTES = 8192;
constexpr std::size_t SWEEP_WORKERS = 4;

struct Leftover {
  std::string path;    // file-system form
  std::string target;  // the final name it stages (file-system form)
  std::uint64_t size = 0;
  std::string head;    // its first bytes, up to HEAD_BYTES
};

}  // namespace

std::vector<std::string> staging_sweep_roots(const std::string& dst_root, const std::string& collection_folder) {
  std::vector<std::string> roots;
  if (dst_root.empty()) return roots;
  if (!collection_folder.empty()) roots.push_back(collection_folder);
  roots.push_back(join_path(dst_root, QUARANTINE_ROOT_NAME));
  roots.push_back(std::string(path_parent(get_messengers_dir(dst_root, "app"))));
  return roots;
}

std::int64_t sweep_staging_leftovers(const std::vector<std::string>& roots, const std::vector<std::string>& collected,
                                     const AlreadyProcessedMap& journalled_files) {
  std::vector<Leftover> leftovers;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      if (e.is_link || e.name.find(".staging_") == std::string::npos) continue;
      const auto parsed = parse_staging_leftover_name(e.name, ".staging_");
      if (!parsed || staging_owner_alive(parsed->second)) continue;
      Leftover l;
      l.path = platform::join_walk_path(folder.path(), e.name);
      l.target = platform::join_walk_path(folder.path(), parsed->first);
      leftovers.push_back(std::move(l));
    }
    return platform::WalkAction::proceed;
  };
  std::set<std::string> walked;
  for (const std::string& root : roots) {
    const std::string w_root = win_extended_path(root);
    struct stat st {};
    if (!walked.insert(w_root).second || ::stat(w_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    platform::walk_directory(w_root, visitor);
  }
  if (leftovers.empty()) return 0;

  // What the leftovers may stage: the collected sources and the journalled files.
  std::set<std::string> journalled;
  for (const auto& [src, dst] : journalled_files)
    if (!dst.empty()) journalled.insert(win_extended_path(dst));
  // The sources are examined once, however many leftovers there are: one lstat and one read of
  // the first bytes each, indexed by a hash of those bytes (only the hash is kept). A leftover of
  // HEAD_BYTES or more can only stage a source that begins with its own first HEAD_BYTES bytes, so
  // it is compared with those sources alone; a shorter one (rare: a copy cut before its first
  // chunk, or a tiny file) with every source at least as large.
  struct Source {
    std::string w;  // file-system form
    std::uint64_t size = 0;
  };
  std::vector<Source> sources;
  std::unordered_multimap<std::size_t, std::size_t> by_head;  // hash of the first HEAD_BYTES -> source
  const std::hash<std::string> head_hash;
  std::once_flag indexed;
  auto index_sources = [&] {
    sources.reserve(collected.size());
    for (const std::string& c : collected) {
      Source src;
      src.w = win_extended_path(c);
      const auto size = regular_file_size(src.w);
      if (!size) continue;
      src.size = *size;
      if (src.size >= HEAD_BYTES) {
        const std::string head = file_head(src.w, HEAD_BYTES);
        if (head.size() == HEAD_BYTES) by_head.emplace(head_hash(head), sources.size());
      }
      sources.push_back(std::move(src));
    }
  };
  // The first l.size bytes of the candidate are those of the leftover.
  auto holds_prefix = [](const Leftover& l, const std::string& w_candidate, std::uint64_t size) {
    if (w_candidate == l.path || size < l.size) return false;
    if (l.size > l.head.size()) return files_share_prefix(l.path, w_candidate, l.size);
    return file_head(w_candidate, l.head.size()) == l.head;
  };
  auto at_a_source = [&](const Leftover& l) {
    std::call_once(indexed, index_sources);
    if (l.head.size() == HEAD_BYTES) {
      const auto [from, to] = by_head.equal_range(head_hash(l.head));
      for (auto it = from; it != to; ++it)
        if (holds_prefix(l, sources[it->second].w, sources[it->second].size)) return true;
      return false;
    }
    return std::any_of(sources.begin(), sources.end(),
                       [&](const Source& src) { return holds_prefix(l, src.w, src.size); });
  };
  auto at_its_journalled_name = [&](const Leftover& l) {
    if (journalled.count(l.target) == 0) return false;
    const auto size = regular_file_size(l.target);
    return size && holds_prefix(l, l.target, *size);
  };
  // True when the leftover was removed.
  auto sweep = [&](Leftover& l) {
    const auto size = regular_file_size(l.path);
    if (!size) return false;
    l.size = *size;
    l.head = file_head(l.path, static_cast<std::size_t>(std::min<std::uint64_t>(l.size, HEAD_BYTES)));
    if (l.head.size() != std::min<std::uint64_t>(l.size, HEAD_BYTES)) return false;
    // A report, .nfo or poster the program writes again on its next run: nothing of it is kept.
    const bool generated = is_generated_file_leftover(l.target, l.head);
    if (!generated && !at_its_journalled_name(l) && !at_a_source(l)) {
      write_stderr_line("[STAGING SWEEP] Kept '" + clean_display_path(l.path) +
                        "': its content is not found at a source or in the journal");
      return false;
    }
    if (::unlink(l.path.c_str()) != 0) {
      write_stderr_line("[STAGING SWEEP] Cannot remove '" + clean_display_path(l.path) + "': " + std::strerror(errno));
      return false;
    }
    return true;
  };

  // Each leftover costs a read of its bytes and of its source's, and an unlink: a killed run with
  // thousands of early copies leaves thousands, so they are swept several at a time.
  std::int64_t removed = 0;
  {
    platform::ThreadPool pool(std::min<std::size_t>(SWEEP_WORKERS, leftovers.size()), "StagingSweep");
    std::vector<platform::TaskResult<bool>> swept;
    swept.reserve(leftovers.size());
    for (Leftover& l : leftovers) swept.push_back(pool.submit([&sweep, &l] { return sweep(l); }));
    for (auto& r : swept) removed += r.get() ? 1 : 0;
  }
  return removed;
}

std::string staging_sweep_line(std::int64_t removed) {
  if (removed <= 0) return {};
  return "🧹 Removed " + std::to_string(removed) +
         " staging file(s) left in the library by an interrupted run (their files are still at their sources or in "
         "the journal).";
}

}  // namespace kestrix::run_journal
