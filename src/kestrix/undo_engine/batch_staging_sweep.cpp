/*
 * Removes staging copies that ended processes left in the destination folders of an undo batch.
 * The entries are first sorted into journalled tag edits, top folders to search and files a copy
 * may have come from. The tag edits go to their own sweep, then the folders are walked for other
 * leftovers. Such a leftover is deleted only when its content is found at the start of another
 * file, looked for in the batch's files and then in its source folders; otherwise it is kept and
 * reported.
 */
#include "kestrix/undo_engine/batch_staging_sweep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "kestrix/io_atomic/files/killed_edit_staging.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

namespace {

constexpr std::string_view STAGING_TAG = ".staging_";
// Shared by the index and the leftovers: both must read the same number of first bytes, or their
// hashes could not match.
constexpr std::size_t HEAD_BYTES = 8192;

// Missing, non-text and empty values all come back as absent, so callers need one test.
std::optional<std::string> text_of(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The files a leftover may have been copied from, indexed by their first bytes.
class CopiedFrom {
 public:
  // A path is marked as seen before its size is known, so one that is no regular file is not tried
  // again. Files shorter than HEAD_BYTES are listed but not indexed.
  void add(const std::string& w_path) {
    if (!seen_.insert(w_path).second) return;
    const auto size = regular_file_size(w_path);
    if (!size) return;
    if (*size >= HEAD_BYTES) {
      const std::string head = file_head(w_path, HEAD_BYTES);
      // Stores the position that the push_back below is about to fill, so this must come first.
      if (head.size() == HEAD_BYTES) by_head_.emplace(hash_(head), files_.size());
    }
    files_.push_back({w_path, *size});
  }
  // Every regular file below `w_folder` (links not followed).
  void add_tree(const std::string& w_folder) {
    platform::WalkVisitor visitor;
    visitor.before = [&](platform::WalkFolder& folder) {
      for (const platform::DirEntry& e : folder.files())
        if (!e.is_link) add(platform::join_walk_path(folder.path(), e.name));
      return platform::WalkAction::proceed;
    };
    // A folder that cannot be read just adds no candidates; at worst a leftover finds no match and
    // stays.
    visitor.on_error = [](const std::string&, std::error_code) {};
    platform::walk_directory(w_folder, visitor);
  }
  // True when the leftover (its size and first bytes) is a prefix of one of the files.
  bool holds(const std::string& w_leftover, std::uint64_t size, const std::string& head) const {
    // The leftover itself is excluded, since it may lie in a folder that was added and would match
    // itself. A candidate must be at least as long, because a copy cut short is still a prefix:
    // 5000 bytes of a 20000-byte file.
    auto prefix_of = [&](const File& f) {
      return f.w != w_leftover && f.size >= size && leftover_is_prefix_of(w_leftover, f.w);
    };
    // With a full head, only files with the same head hash are compared. Files too short to be
    // indexed could not hold the leftover anyway. Equal hashes are not proof, so `prefix_of`
    // decides.
    if (head.size() == HEAD_BYTES) {
      const auto [from, to] = by_head_.equal_range(hash_(head));
      for (auto it = from; it != to; ++it)
        if (prefix_of(files_[it->second])) return true;
      return false;
    }
    // A shorter leftover has no indexed hash to look up, so every file is tried, with the cheap
    // size and head tests before the full comparison.
    return std::any_of(files_.begin(), files_.end(), [&](const File& f) {
      return f.size >= size && file_head(f.w, head.size()) == head && prefix_of(f);
    });
  }

 private:
  struct File {
    std::string w;
    std::uint64_t size = 0;
  };
  std::vector<File> files_;
  std::unordered_multimap<std::size_t, std::size_t> by_head_;
  std::set<std::string> seen_;
  std::hash<std::string> hash_;
};

}  // namespace

int sweep_batch_staging_copies(const std::vector<JsonValue>& entries, const std::string& bound,
                               const RestoreBounds* restore_bounds) {
  // Without a bound no top folder can be worked out, so nothing is searched.
  if (bound.empty()) return 0;
  const PathStyle style = NATIVE_PATH_STYLE;
  const CurrentDirs cwd = process_current_dirs();
  std::multimap<std::string, JournalledEdit> edits;
  std::set<std::string> tops;             // destination folders of the batch (file-system form)
  std::vector<std::string> batch_files;   // its library files and sources (file-system form)
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      const JsonValue& entry = entries[i];
      if (!entry.is_object()) continue;
      const auto final_dst = text_of(entry, "final_dst");
      if (!final_dst) continue;
      const std::string key = folder_key(clean_display_path(*final_dst, style), style, cwd);
      const std::string_view top = first_component_below(key, bound, style);
      // A destination that is not below `bound` adds nothing to the search. For one in A/B below
      // the bound, the whole of A is searched.
      if (top.empty()) continue;
      tops.insert(win_extended_path(join_path(bound, top)));
      const std::string w_dst = win_extended_path(*final_dst);
      batch_files.push_back(w_dst);
      const auto action = text_of(entry, "action");
      // A tag write changes a file in place, so it has no source to add. The recorded size and
      // hash describe the edited content; a multimap is used because one file may be edited
      // several times in a batch.
      if (action && *action == TAG_WRITE_ACTION) {
        const auto record = entry.find(std::string(REPLACED_BYTES_KEY));
        if (record != entry.end()) {
          const ReplacedBytes r = replaced_bytes_from_json(*record);
          edits.emplace(w_dst, JournalledEdit{r.edited_size, r.edited_sha256});
        }
        continue;
      }
      const auto original_src = text_of(entry, "original_src");
      if (!original_src) continue;
      // A source the restore check refuses is not read as a candidate. The check needs the entry's
      // position `i`, so skipped entries must still count.
      if (restore_bounds != nullptr &&
          check_entry_restore(*restore_bounds, i, *original_src).state == RevertTargetState::refused) {
        continue;
      }
      batch_files.push_back(win_extended_path(*original_src));
    } catch (const std::exception&) {
      // a line the undo reports on its own
    }
  }
  int removed = edits.empty() ? 0 : sweep_journalled_edit_copies(edits);

  // The other leftovers of gone processes in the batch's destination folders.
  struct Leftover {
    std::string w;
    std::uint64_t size = 0;
    std::string head;
  };
  std::vector<Leftover> leftovers;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      if (e.is_link || e.name.find(STAGING_TAG) == std::string::npos) continue;
      const auto parsed = parse_staging_leftover_name(e.name, STAGING_TAG);
      // A copy whose owner still runs may be in use, so it is left alone.
      if (!parsed || staging_owner_alive(parsed->second)) continue;
      // Only the path is recorded during the walk; size and head are read later, just before the
      // comparison.
      leftovers.push_back({platform::join_walk_path(folder.path(), e.name), 0, {}});
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  for (const std::string& top : tops) {
    struct stat st {};
    // lstat does not follow links, so a top that is a link is skipped, as is one that is missing
    // or not a folder.
    if (file_system_ops().lstat(top, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    platform::walk_directory(top, visitor);
  }
  // Returning here saves reading the batch's files when there is nothing to compare.
  if (leftovers.empty()) return removed;

  CopiedFrom batch;
  for (const std::string& w : batch_files) batch.add(w);
  std::optional<CopiedFrom> sources;  // the batch's source folders, read only when needed
  // Gives no folders unless the record is marked as ours and its state is ok; leftovers are then
  // matched against the batch's files alone.
  auto source_folders = [&] {
    std::vector<std::string> out;
    if (restore_bounds == nullptr) return out;
    if (!restore_bounds->ours || restore_bounds->record.state != SourceRecord::State::ok) return out;
    for (const SourceFolder& f : restore_bounds->record.folders) out.push_back(win_extended_path(f.path));
    return out;
  };
  for (Leftover& l : leftovers) {
    const auto size = regular_file_size(l.w);
    if (!size) continue;
    l.size = *size;
    l.head = file_head(l.w, static_cast<std::size_t>(std::min<std::uint64_t>(l.size, HEAD_BYTES)));
    // A 5000-byte leftover must yield 5000 bytes and a 20000-byte one 8192. A short read means it
    // changed or could not be read, so it is left in place.
    if (l.head.size() != std::min<std::uint64_t>(l.size, HEAD_BYTES)) continue;
    bool elsewhere = batch.holds(l.w, l.size, l.head);
    if (!elsewhere) {
      // The source trees are walked at most once, for the first leftover the batch's files do not
      // explain, and the index serves the later ones.
      if (!sources) {
        sources.emplace();
        for (const std::string& folder : source_folders()) sources->add_tree(folder);
      }
      elsewhere = sources->holds(l.w, l.size, l.head);
    }
    if (!elsewhere) {
      write_stderr_line("[REVERT STAGING SWEEP] Kept '" + clean_display_path(l.w) +
                        "': its content is not found in a file of the batch or of its source folders");
      continue;
    }
    // A nonzero result is the error code. The failure is reported and not counted, and the loop
    // goes on with the next leftover.
    if (const int err = file_system_ops().unlink(l.w)) {
      write_stderr_line("[REVERT STAGING SWEEP] Cannot remove '" + clean_display_path(l.w) + "': " + std::strerror(err));
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace kestrix::undo
