/*
 * Finds staging files that writers which no longer run left behind, and deletes those whose
 * content is proven to exist elsewhere. A walk collects candidates by name and owner process; each
 * is then compared with the sources that the caller names for its target, or recognized as the
 * start of a generated file. What cannot be proven is kept and reported on stderr. The second
 * sweep is a front end that derives the folders and the sources from a map of targets.
 */
#include "kestrix/io_atomic/files/staging_leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/page_buffer.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

namespace {

constexpr std::size_t COMPARE_CHUNK = 1 << 20;

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool process_running(long long pid) {
  // kill() gives zero and negative ids a special meaning, such as whole process groups, so they
  // must not reach it. The upper bound keeps the cast to pid_t from changing the number.
  if (pid <= 0 || pid > 0x7fffffff) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means that the process exists but belongs to someone this process may not signal.
  return errno == EPERM;
}

// Reads `n` bytes of `fd` into `buf` unless the file ends first; false on an error or a short file.
bool read_exactly(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<struct stat> regular_file(const std::string& w_path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is not taken for the regular file it points
  // to.
  if (file_system_ops().lstat(w_path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

}  // namespace

std::optional<std::pair<std::string, long long>> parse_staging_leftover_name(std::string_view name,
                                                                             std::string_view tag) {
  static constexpr std::string_view end = ".tmp";
  if (tag.empty() || name.size() <= tag.size() + end.size() || !name.ends_with(end)) return std::nullopt;
  // The last occurrence of the tag counts, since the final name may contain it too.
  // "a.jpg.staging_123_456.tmp" with the tag ".staging_" gives "a.jpg" and 123; the second number
  // only has to be digits.
  const std::size_t at = name.rfind(tag);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view ids = name.substr(at + tag.size(), name.size() - end.size() - at - tag.size());
  const std::size_t us = ids.find('_');
  if (us == std::string_view::npos || !all_digits(ids.substr(0, us)) || !all_digits(ids.substr(us + 1))) {
    return std::nullopt;
  }
  return std::make_pair(std::string(name.substr(0, at)), std::stoll(std::string(ids.substr(0, us))));
}

// The calling process counts as alive, so its own staging files are left alone. An id that the
// system has since given to another process also counts, and its leftover then stays.
bool staging_owner_alive(long long pid) { return pid == ::getpid() || process_running(pid); }

std::optional<std::uint64_t> regular_file_size(const std::string& w_path) {
  const auto st = regular_file(w_path);
  if (!st) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

// Returns fewer than `n` bytes for a shorter file, and an empty text when the file cannot be
// opened.
std::string file_head(const std::string& w_path, std::size_t n) {
  const int fd = ::open(w_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

bool files_share_prefix(const std::string& w_a, const std::string& w_b, std::uint64_t n) {
  const int fa = ::open(w_a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = ::open(w_b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  // One leased buffer serves both files, a half for each. A length of zero skips the loop and
  // counts as equal, so an empty leftover is a prefix of whatever it is compared with.
  ThreadPageBuffer buffer(2 * COMPARE_CHUNK);
  char* ba = buffer.data();
  char* bb = ba + COMPARE_CHUNK;
  bool same = true;
  while (same && n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, COMPARE_CHUNK));
    // A read error or an early end of either file counts as a difference, which makes the caller
    // keep the leftover.
    same = read_exactly(fa, ba, want) && read_exactly(fb, bb, want) && std::memcmp(ba, bb, want) == 0;
    n -= want;
  }
  ::close(fa);
  ::close(fb);
  return same;
}

bool leftover_is_prefix_of(const std::string& w_leftover, const std::string& w_source) {
  const auto left = regular_file(w_leftover);
  const auto source = regular_file(w_source);
  if (!left || !source || left->st_size > source->st_size) return false;
  // Two names of one inode would match trivially without proving that a second copy of the bytes
  // exists.
  if (left->st_dev == source->st_dev && left->st_ino == source->st_ino) return false;
  if (!files_share_prefix(w_leftover, w_source, static_cast<std::uint64_t>(left->st_size))) return false;
  // The leftover must not have grown past what was compared.
  const auto after = regular_file(w_leftover);
  // Bytes appended during the comparison were not checked, so a changed size means that the
  // leftover is kept.
  return after && after->st_size == left->st_size;
}

namespace {

// The opening bytes of each generated file, by its final name ("" for no generated file).
std::string_view generated_opening(std::string_view final_name) {
  static constexpr std::string_view HTML_PAGE = "<!DOCTYPE html>";
  static constexpr std::string_view AUDIT_CSV = "\xEF\xBB\xBFID,";
  static constexpr std::string_view NFO = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  static constexpr std::string_view JPEG = "\xFF\xD8\xFF";
  if (final_name == "Collection_General_Report.html" || final_name == "Kestrix_Cinema_Catalog.html" ||
      final_name == "Kestrix_Audio_Catalog.html") {
    return HTML_PAGE;
  }
  if (final_name == "Kestrix_Audit_Trail.csv") return AUDIT_CSV;
  if (final_name == "poster.jpg") return JPEG;
  if (final_name.size() > 4 && final_name.substr(final_name.size() - 4) == ".nfo") return NFO;
  return {};
}

}  // namespace

bool is_generated_file_leftover(std::string_view final_name, std::string_view head) {
  final_name = path_file_name(final_name);
  const std::string_view opening = generated_opening(final_name);
  if (opening.empty()) return false;
  // A write cut short may hold less than the opening, so the shorter of the two must be a prefix
  // of the longer: "<!DOC" passes for an HTML page, and so does a full page that starts with the
  // whole opening.
  return head.size() <= opening.size() ? opening.substr(0, head.size()) == head : head.substr(0, opening.size()) == opening;
}

StagingSweepCounts sweep_staging_leftovers(
    const std::vector<std::string>& w_folders, std::string_view tag, bool recursive,
    const std::function<std::vector<std::string>(const std::string& w_target)>& sources_of) {
  StagingSweepCounts counts;
  // The walk only collects; comparing and deleting start after it ends, so folders do not change
  // while they are being listed.
  std::vector<std::pair<std::string, std::string>> leftovers;  // (leftover, target), file-system forms
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      if (e.is_link || e.name.find(tag) == std::string::npos) continue;
      const auto parsed = parse_staging_leftover_name(e.name, tag);
      // A living owner may still be writing the file, so its staging file is not even collected.
      if (!parsed || staging_owner_alive(parsed->second)) continue;
      leftovers.emplace_back(platform::join_walk_path(folder.path(), e.name),
                             platform::join_walk_path(folder.path(), parsed->first));
    }
    // Emptying the list of subfolders leaves the walk nothing to descend into.
    if (!recursive) folder.subfolders().clear();
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  std::set<std::string> walked;
  for (const std::string& w_folder : w_folders) {
    struct stat st {};
    // A folder given twice with the same text is walked once; one that is empty text, missing or
    // not a folder is passed over.
    if (w_folder.empty() || !walked.insert(w_folder).second || ::stat(w_folder.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    platform::walk_directory(w_folder, visitor);
  }

  for (const auto& [w_leftover, w_target] : leftovers) {
    // The file may have gone since the walk. A recursive sweep of both "/a" and "/a/b" also lists
    // a leftover twice, and after its removal the second entry ends here without being counted.
    if (!regular_file(w_leftover)) continue;
    // A generated file's own write (the plain staging tag): nothing of it is worth keeping.
    bool elsewhere = tag == ".staging_" && is_generated_file_leftover(w_target, file_head(w_leftover, 64));
    // The caller is asked for sources only when the generated-file test did not settle the matter.
    // One matching source is enough.
    for (const std::string& w_source : elsewhere ? std::vector<std::string>{} : sources_of(w_target)) {
      if (leftover_is_prefix_of(w_leftover, w_source)) {
        elsewhere = true;
        break;
      }
    }
    if (!elsewhere) {
      ++counts.kept;
      write_stderr_line("[STAGING SWEEP] Kept '" + clean_display_path(w_leftover) +
                        "': its content is not found in the file it would stage");
      continue;
    }
    if (const int err = file_system_ops().unlink(w_leftover)) {
      // A file that could not be removed still exists, so it counts as kept.
      ++counts.kept;
      write_stderr_line("[STAGING SWEEP] Cannot remove '" + clean_display_path(w_leftover) + "': " + std::strerror(err));
      continue;
    }
    ++counts.removed;
  }
  return counts;
}

StagingSweepCounts sweep_staging_beside_targets(const std::multimap<std::string, std::string>& sources_by_target,
                                                std::string_view tag,
                                                const std::function<std::string(const std::string&)>& base_target) {
  std::vector<std::string> folders;
  for (const auto& entry : sources_by_target) {
    const std::size_t slash = entry.first.rfind('/');
    // The folder part of the target: "/m/a.jpg" gives "/m", "/a.jpg" gives "/", and a bare "a.jpg"
    // gives ".".
    folders.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : entry.first.substr(0, slash));
  }
  if (folders.empty()) return {};
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return sweep_staging_leftovers(folders, tag, false, [&](const std::string& w_target) {
    std::vector<std::string> out;
    // The exact target is looked up first, and its base form only when the exact one has no
    // sources. The multimap may hold several sources for one target, and all of them are offered
    // for comparison.
    for (const std::string& key : {w_target, base_target(w_target)}) {
      const auto [lo, hi] = sources_by_target.equal_range(key);
      for (auto it = lo; it != hi; ++it) out.push_back(it->second);
      if (!out.empty()) break;
    }
    return out;
  });
}

}  // namespace kestrix
