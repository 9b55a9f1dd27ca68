/*
 * Removes staging copies left beside edited files by processes that are gone. The folders come
 * from the journalled targets, each visited once. A file is deleted only if its name parses as a
 * staging name, its owner is no longer alive, and its size and SHA-256 match a journal entry for
 * that target.
 */
#include "kestrix/io_atomic/files/killed_edit_staging.hpp"

#include <sys/stat.h>

#include <cstring>
#include <set>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

namespace {

constexpr std::string_view STAGING_TAG = ".staging_";

}  // namespace

int sweep_journalled_edit_copies(const std::multimap<std::string, JournalledEdit>& edits_by_target) {
  std::set<std::string> folders;
  for (const auto& entry : edits_by_target) {
    const std::string folder(path_parent(entry.first));
    if (!folder.empty() && folder != entry.first) folders.insert(folder);
  }
  int removed = 0;
  for (const std::string& folder : folders) {
    platform::Listing listing;
    if (platform::list_folder(folder, listing)) continue;
    for (const platform::DirEntry& e : listing.files) {
      if (e.is_link || e.name.find(STAGING_TAG) == std::string::npos) continue;
      const auto parsed = parse_staging_leftover_name(e.name, STAGING_TAG);
      if (!parsed || staging_owner_alive(parsed->second)) continue;
      // One target may have several journalled edits, and a match with one of them is enough.
      const auto [from, to] = edits_by_target.equal_range(join_path(folder, parsed->first));
      if (from == to) continue;
      const std::string w_leftover = join_path(folder, e.name);
      struct stat st {};
      if (file_system_ops().lstat(w_leftover, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      bool journalled = false;
      std::string sha;
      for (auto it = from; it != to && !journalled; ++it) {
        // Comparing sizes first avoids hashing files that cannot match. The digest is then
        // computed once and reused for further entries.
        if (it->second.size != static_cast<std::uint64_t>(st.st_size)) continue;
        if (sha.empty()) sha = ascii_lower(calc_sha256(w_leftover));
        // calc_sha256 returns "" on failure, so the emptiness test keeps an unreadable file from
        // matching an entry without a digest.
        journalled = !sha.empty() && sha == ascii_lower(it->second.sha256);
      }
      if (!journalled) continue;
      if (const int err = file_system_ops().unlink(w_leftover)) {
        write_stderr_line("[STAGING SWEEP] Cannot remove '" + clean_display_path(w_leftover) + "': " + std::strerror(err));
        continue;
      }
      ++removed;
    }
  }
  return removed;
}

}  // namespace kestrix
