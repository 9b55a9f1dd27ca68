#include "kestrix/undo_engine/undo_engine.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/undo_engine/batch_staging_sweep.hpp"
#include "kestrix/undo_engine/undo_files.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "kestrix/undo_engine/undo_steps.hpp"

namespace kestrix::undo {

bool is_skipped_action(std::string_view action) { return action == "dry_run" || action == "exif_datetime_writeback"; }

bool is_generated_action(std::string_view action) {
  return action == "generated_poster" || action == "generated_nfo" || action == "downloaded_subtitle_opt_in" ||
         action == "xmp_rating_sidecar";
}

bool is_copy_action(std::string_view action) { return action == "copied" || action == "copied_source_locked"; }

namespace {

// A member that is present with a type the manifest never writes.
class WrongMemberType : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A restore target refused by the bounds just before the file would be written there.
class RestoreRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with the file-system form of every name a file is about to be written under (before
// its folders are made, before a staging copy, before each rename); throws RestoreRefused.
using TargetGuard = std::function<void(const std::string& w_target)>;

// The text member `key`: nullopt when missing, null or empty; WrongMemberType for another type.
std::optional<std::string> text_member(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw WrongMemberType(std::string("member '") + key + "' is not a text");
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

struct Entry {
  std::string original_src;
  std::string final_dst;
  std::string action;
  // The one form of the source that is checked, moved to and named beside: absolute and
  // normalised ("" when it cannot be read).
  std::string src_place;
};

// nullopt for an entry that is skipped (not counted, no progress report).
std::optional<Entry> read_entry(const JsonValue& value) {
  const auto original_src = text_member(value, "original_src");
  const auto final_dst = text_member(value, "final_dst");
  std::string action = "moved_atomic";
  const auto it = value.find("action");
  if (it != value.end() && !it->is_null()) {
    if (!it->is_string()) throw WrongMemberType("member 'action' is not a text");
    action = it->get<std::string>();
  }
  if (is_skipped_action(action) || !original_src || !final_dst) return std::nullopt;
  return Entry{*original_src, *final_dst, action, restore_place_form(*original_src)};
}

void make_parent_folders(const std::string& w_target) {
  const std::string parent = catalog::parent_folder(w_target, NATIVE_PATH_STYLE);
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) throw OSError(ec, "Cannot create folder '" + clean_display_path(parent) + "'");
}

class EntryUndo {
 public:
  EntryUndo(const Entry& entry, const UndoOptions& options, TargetGuard guard)
      : entry_(entry), options_(options), guard_(std::move(guard)), dst_w_(win_extended_path(entry.final_dst)),
        src_w_(win_extended_path(entry.src_place)) {}

  const std::string& dst_w() const { return dst_w_; }
  const std::string& src_w() const { return src_w_; }
  // Where the file stands after the undo (file-system form); empty after a deletion of a
  // generated file or a copy.
  const std::string& restored_at() const { return restored_at_; }

  // One attempt on a regular file inside the batch's destination; throws on failure.
  void attempt() {
    const bool generated = is_generated_action(entry_.action);
    if (!generated && !restored_to_src_ && is_identical_file(src_w_, dst_w_)) {
      restored_to_src_ = true;
      restored_at_ = src_w_;
    }
    if (generated || restored_to_src_) {
      remove_with_owner_write(dst_w_);
      if (generated || is_copy_action(entry_.action)) restored_at_.clear();
      return;
    }
    move_back();
  }

 private:
  void move_back() {
    std::string target = src_w_;
    guard_(target);
    make_parent_folders(target);
    RestoreNames names(entry_.src_place);
    if (name_taken(target)) {
      for (;;) {
        std::string candidate = names.next();
        if (!name_taken(candidate)) {
          target = candidate;
          break;
        }
        if (is_identical_file(candidate, dst_w_)) {
          // An earlier, interrupted undo already put this file there.
          restored_to_src_ = true;
          restored_at_ = candidate;
          remove_with_owner_write(dst_w_);
          return;
        }
      }
    }
    const FileSystemOps& ops = file_system_ops();
    bool same_vol = same_volume(entry_.final_dst, entry_.original_src, NATIVE_PATH_STYLE, process_current_dirs());
    if (same_vol) {
      for (;;) {
        guard_(target);
        const int err = ops.rename_no_replace(dst_w_, target);
        if (err == 0) {
          restored_to_src_ = true;
          restored_at_ = target;
          if (options_.stage_hook) options_.stage_hook("committed");
          return;
        }
        if (err == EEXIST) {
          target = names.next_free();
          continue;
        }
        if (err == EXDEV) {
          same_vol = false;
          break;
        }
        throw OSError(err, "Cannot move '" + clean_display_path(dst_w_) + "' to '" + clean_display_path(target) + "'");
      }
    }
    verified_copy_back(dst_w_, target, names, *options_.policy, restored_to_src_, options_.stage_hook, guard_);
    restored_at_ = target;
  }

  const Entry& entry_;
  const UndoOptions& options_;
  TargetGuard guard_;
  std::string dst_w_;
  std::string src_w_;
  bool restored_to_src_ = false;
  std::string restored_at_;
};

// The source path a restore name stands for ("photo_restored_001.jpg" -> "photo.jpg"); the name
// itself when it is none.
std::string original_of_restore_name(const std::string& w_name) {
  static constexpr std::string_view tag = "_restored_";
  const std::size_t slash = w_name.rfind('/');
  const std::size_t at = w_name.rfind(tag);
  if (at == std::string::npos || (slash != std::string::npos && at < slash)) return w_name;
  std::size_t end = at + tag.size();
  while (end < w_name.size() && w_name[end] >= '0' && w_name[end] <= '9') ++end;
  if (end - (at + tag.size()) < 3 || (end < w_name.size() && w_name[end] != '.')) return w_name;
  return w_name.substr(0, at) + w_name.substr(end);
}

// Removes what a revert killed during a copy back left in the source folders: the staging files
// of gone processes beside a restore target whose bytes are a prefix of the library file the
// manifest names for it. Only entries whose library file and source pass the bounds take part.
void sweep_copy_back_leftovers(const std::vector<JsonValue>& entries, const std::string& bound,
                               const RestoreBounds* restore_bounds) {
  if (restore_bounds == nullptr) return;  // no line may act
  std::multimap<std::string, std::string> library_file_of;  // source (file-system form) -> library file
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      const auto entry = read_entry(entries[i]);
      if (!entry || is_generated_action(entry->action)) continue;
      if (check_revert_target(entry->final_dst, bound).state != RevertTargetState::inside) continue;
      if (check_entry_restore(*restore_bounds, i, entry->original_src).state != RevertTargetState::inside) continue;
      library_file_of.emplace(win_extended_path(entry->src_place), win_extended_path(entry->final_dst));
    } catch (const std::exception&) {
      // an entry the undo reports on its own
    }
  }
  const StagingSweepCounts counts = sweep_staging_beside_targets(library_file_of, ".staging_", original_of_restore_name);
  if (counts.removed > 0) {
    write_stderr_line("[REVERT STAGING SWEEP] Removed " + std::to_string(counts.removed) +
                      " staging file(s) an interrupted revert left beside the files it was copying back");
  }
}

std::string error_line(const std::string& head, const std::string& final_dst, const char* what) {
  return head + std::string(path_file_name(final_dst, "/\\")) + "': " + what;
}

// The "final_dst" text of an entry, "" when it has none.
std::string final_dst_text(const JsonValue& value) {
  const auto it = value.find("final_dst");
  if (it != value.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// One destination root bounds every entry: the given one, else the one of the first entry that
// names a destination (as the history list infers it).
std::string batch_bound(const std::vector<JsonValue>& entries, const std::string& bound_root, PathStyle style,
                        const CurrentDirs& cwd) {
  std::string bound = folder_key(bound_root, style, cwd);
  for (std::size_t i = 0; bound.empty() && i < entries.size(); ++i) {
    const auto it = entries[i].find("final_dst");
    if (it == entries[i].end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    try {
      bound = _infer_manifest_dest_root(it->get_ref<const std::string&>(), style, cwd);
    } catch (const std::exception&) {
      // this line gives no root; the next one is tried
    }
  }
  return bound;
}

// The undo of one batch's entries, newest first: each entry read, checked against the bounds and
// its line, its file put back, and the outcome counted in `run`.
class BatchUndo {
 public:
  BatchUndo(UndoRun& run, const UndoOptions& options, const std::vector<JsonValue>& entries)
      : run_(run), options_(options), policy_(*options.policy), cwd_(process_current_dirs()),
        bound_(batch_bound(entries, options.bound_root, STYLE, cwd_)) {
    // The chain of the batch's lines: which earlier line put a file where a later line took it
    // from (a curation pass moving a file the ingest filed).
    chain_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      try {
        std::optional<Entry> entry = read_entry(entries[i]);
        if (!entry || is_generated_action(entry->action) || entry->action == TAG_WRITE_ACTION) continue;
        by_dst_.emplace(folder_key(entry->final_dst, STYLE, cwd_), i);
        chain_[i] = std::move(entry);
      } catch (const std::exception&) {
        // an entry the undo reports on its own
      }
    }
  }

  // A batch that is not this computer's acts on nothing: each entry is refused, no file touched.
  void refuse_whole_batch(const std::vector<JsonValue>& entries) {
    const std::string why = options_.restore_bounds == nullptr
                                ? std::string("the revert was given no bounds for the batch's lines")
                                : options_.restore_bounds->refusal;
    for (const JsonValue& value : entries) {
      ++run_.errors;
      ++run_.refused;
      write_stderr_line(policy_.refused_head + final_dst_text(value) + "': " + why);
    }
  }

  // What killed runs and reverts of the batch left behind goes before any entry is undone.
  void sweep_leftovers(const std::vector<JsonValue>& entries) {
    if (const int swept = sweep_batch_staging_copies(entries, bound_, options_.restore_bounds); swept > 0) {
      write_stderr_line("[REVERT STAGING SWEEP] Removed " + std::to_string(swept) +
                        " staging file(s) a killed run of the batch left in the library");
    }
    sweep_copy_back_leftovers(entries, bound_, options_.restore_bounds);
  }

  // Undoes one entry; false for a skipped entry (no progress report).
  bool undo_entry(const JsonValue& value, std::size_t file_index) {
    std::optional<Entry> entry;
    try {
      entry = read_entry(value);
    } catch (const std::exception& e) {
      ++run_.errors;
      write_stderr_line(error_line(policy_.logic_error_head, final_dst_text(value), e.what()));
      return true;
    }
    if (!entry) return false;
    if (refuse(*entry, proof_of(file_index))) return true;
    if (entry->action == TAG_WRITE_ACTION) {
      undo_tag_write(value, *entry);
      return true;
    }
    undo_file_entry(*entry, file_index);
    return true;
  }

 private:
  // Refuses the entry (counted, one line) when it fails `check`; true when it did.
  bool refuse(const Entry& entry, const RevertTargetCheck& check) {
    if (check.state != RevertTargetState::refused) return false;
    ++run_.errors;
    ++run_.refused;
    write_stderr_line(policy_.refused_head + entry.final_dst + "': " + check.reason);
    return true;
  }

  // Whether the entry is a line this installation wrote; without bounds no line is.
  RevertTargetCheck proof_of(std::size_t file_index) const {
    if (options_.restore_bounds == nullptr) {
      return {RevertTargetState::refused, "the revert was given no bounds for the batch's lines",
              RefusalKind::no_private_folder};
    }
    return check_entry_proof(*options_.restore_bounds, file_index);
  }

  // A tag write into a library file: the file gets back the bytes the write replaced. A file no
  // longer there was moved or removed since (its own line reports on it).
  void undo_tag_write(const JsonValue& value, const Entry& entry) {
    const RevertTargetCheck check = check_revert_target(entry.final_dst, bound_);
    if (check.state == RevertTargetState::missing) return;
    if (refuse(entry, check)) return;
    ReplacedBytes record;
    try {
      const auto it = value.find(std::string(REPLACED_BYTES_KEY));
      if (it == value.end()) throw std::runtime_error("the line holds no record of the replaced bytes");
      record = replaced_bytes_from_json(*it);
    } catch (const std::exception& e) {
      tags_unrestored(entry, e.what());
      return;
    }
    restore_replaced_bytes(entry, win_extended_path(entry.final_dst), record);
  }

  void restore_replaced_bytes(const Entry& entry, const std::string& w_dst, const ReplacedBytes& record) {
    for (int attempt = 0; attempt < UNDO_ATTEMPTS; ++attempt) {
      try {
        switch (undo_replaced_bytes(w_dst, record)) {
          case ReplacedBytesUndo::restored:
            ++run_.tags_restored;
            if (options_.stage_hook) options_.stage_hook("tags_restored");
            break;
          case ReplacedBytesUndo::already_original: break;
          case ReplacedBytesUndo::changed_since:
            tags_unrestored(entry, "the file was changed after the run wrote its tags; it keeps its present bytes");
            break;
        }
        return;
      } catch (const OSError& e) {
        if (attempt == UNDO_ATTEMPTS - 1) {
          tags_unrestored(entry, std::string(e.what()) + "; the file stays in the library for a later revert");
          held_for_tags_.insert(w_dst);
          return;
        }
        wait_before_attempt(attempt);
      }
    }
  }

  void tags_unrestored(const Entry& entry, const std::string& why) {
    ++run_.errors;
    ++run_.tags_unrestored;
    write_stderr_line(std::string(TAG_RESTORE_ERROR_HEAD) + std::string(path_file_name(entry.final_dst, "/\\")) +
                      "': " + why);
  }

  // The undo of an entry that filed, moved or generated a file.
  void undo_file_entry(const Entry& entry, std::size_t file_index) {
    const bool generated = is_generated_action(entry.action);
    if (!generated && refuse(entry, check_restore_name(entry.original_src))) return;
    std::string checked_folder;
    EntryUndo undo(entry, options_, target_guard(file_index, checked_folder));
    const auto source_exists = [&] { return entry_exists(undo.src_w()); };
    if (!generated && waits_for_tag_write(entry.action, held_for_tags_.count(undo.dst_w()) != 0, source_exists)) {
      return;  // counted with its tag write
    }
    if (!generated && is_same_entry(undo.dst_w(), undo.src_w())) {
      // The file already stands at its source: nothing to undo, and its row stays. A generated
      // file (a rating sidecar is journalled at one path for both) is deleted all the same.
      return;
    }
    const RevertTargetCheck check = check_revert_target(entry.final_dst, bound_);
    if (refuse(entry, check)) return;
    if (check.state == RevertTargetState::inside) {
      if (!holds_journalled_bytes(entry, file_index)) return;
      if (!generated && !check_source_folder(entry, file_index, checked_folder)) return;
    }
    if (check.state == RevertTargetState::missing) {
      account_gone_file(entry, undo, file_index);
      return;
    }
    if (!undo_with_retries(entry, undo)) return;
    count_reverted(entry, undo);
  }

  // Every name the file is about to be written under is checked again just before, in the one
  // form that is written: inside the batch's sources, and in the folder, as the file system
  // resolves it, that the entry's source was checked in (`checked_folder`, set before any write).
  TargetGuard target_guard(std::size_t file_index, const std::string& checked_folder) const {
    return [this, file_index, &checked_folder](const std::string& w_target) {
      const std::string plain = clean_display_path(w_target, STYLE);
      const RevertTargetCheck again = check_entry_restore(*options_.restore_bounds, file_index, plain);
      if (again.state == RevertTargetState::refused) throw RestoreRefused(again.reason);
      const std::string real = real_place_of(std::string(path_parent(w_target)));
      if (real.empty() || real != checked_folder) {
        throw RestoreRefused("the folder of '" + plain + "' leads elsewhere than when the line was checked");
      }
    };
  }

  // A line that names the bytes it put in place acts only while its file still holds them:
  // another writer's file under the journalled name stays where it is. False when refused.
  bool holds_journalled_bytes(const Entry& entry, std::size_t file_index) {
    const PlacedBytes* named = entry_bytes(*options_.restore_bounds, file_index);
    if (named == nullptr) return true;
    JournalLine journalled;
    journalled.bytes = *named;
    std::string why;
    if (check_line_bytes(entry.final_dst, journalled, &why) == BytesCheck::match) return true;
    refuse(entry, {RevertTargetState::refused, "its file is not the one the line journalled: " + why});
    return false;
  }

  // The file would go back, and folders be made, at its source: only inside the batch's source
  // folders, in a folder that resolves (`checked_folder`). False when refused.
  bool check_source_folder(const Entry& entry, std::size_t file_index, std::string& checked_folder) {
    if (refuse(entry, check_entry_restore(*options_.restore_bounds, file_index, entry.src_place))) return false;
    checked_folder = real_place_of(win_extended_path(std::string(path_parent(entry.src_place))));
    if (!checked_folder.empty()) return true;
    refuse(entry, {RevertTargetState::refused, "the folder of its source '" + entry.src_place + "' cannot be resolved",
                   RefusalKind::folder_unresolved});
    return false;
  }

  // An entry whose library file is gone.
  void account_gone_file(const Entry& entry, const EntryUndo& undo, std::size_t file_index) {
    const auto source_exists = [&] { return entry_exists(undo.src_w()); };
    std::string back_at;  // where the file stands now (file-system form), for a file put back
    if (gone_entry_verdict(entry.action, source_exists) == GoneEntry::not_found) {
      back_at = back_along_chain(entry, file_index);
      if (back_at.empty()) {
        // Neither in the library nor back at its source (a library drive that is not mounted, a
        // file deleted since): not undone, so the manifest stays for a later revert.
        ++run_.errors;
        ++run_.missing;
        write_stderr_line(policy_.missing_head + entry.final_dst + "': the file is neither there nor at its source '" +
                          entry.original_src + "'");
        return;
      }
    } else if (!is_generated_action(entry.action)) {
      back_at = undo.src_w();
    }
    // Undone before (a generated file deleted, a file already back at its source or, for a file
    // an earlier line of the batch had put where this line took it from, back where that chain
    // of lines began): nothing is counted; the catalog and folder steps still run for it, so
    // that a re-run after an interruption finishes what the first run could not.
    run_.catalog_dirs.insert(file_folder(entry));
    record_parent_walk(entry);
    if (!back_at.empty() && row_follows_to(entry.action, back_at)) {
      follow(entry, back_at);
    } else {
      clear_row(entry);
    }
  }

  // A file whose line's source is empty while an earlier line of the batch had put it there: the
  // revert that moved it on was killed. Follows the lines back (each one's source the destination
  // of an earlier one) and gives the place, file-system form, where the file stands with the
  // bytes the lines name: a source along the chain, or a restore name beside the first line's
  // source. Empty when it stands nowhere along the chain.
  std::string back_along_chain(const Entry& entry, std::size_t file_index) const {
    const PlacedBytes* named = options_.restore_bounds != nullptr ? entry_bytes(*options_.restore_bounds, file_index)
                                                                     : nullptr;
    std::string src_key = folder_key(entry.original_src, STYLE, cwd_);
    std::size_t below = file_index;
    const Entry* first = nullptr;
    for (;;) {
      const std::optional<std::size_t> earlier = line_placing(src_key, below);
      if (!earlier) break;
      first = &*chain_[*earlier];
      below = *earlier;
      if (named == nullptr && options_.restore_bounds != nullptr) named = entry_bytes(*options_.restore_bounds, below);
      const std::string w_src = win_extended_path(first->src_place);
      if (holds_chain_bytes(w_src, named)) return w_src;
      src_key = folder_key(first->original_src, STYLE, cwd_);
    }
    if (first == nullptr || named == nullptr) return {};
    // Put back under a restore name: the source was taken when the revert reached it.
    RestoreNames names(first->src_place);
    for (;;) {
      const std::string candidate = names.next();
      if (!entry_exists(candidate)) return {};
      if (holds_chain_bytes(candidate, named)) return candidate;
    }
  }

  // The newest line before `below` whose destination is `dst_key`.
  std::optional<std::size_t> line_placing(const std::string& dst_key, std::size_t below) const {
    std::optional<std::size_t> found;
    const auto [lo, hi] = by_dst_.equal_range(dst_key);
    for (auto it = lo; it != hi; ++it) {
      if (it->second < below && (!found || it->second > *found)) found = it->second;
    }
    return found;
  }

  // A regular file at `w_path` holding the bytes the chain's lines name (any file there for
  // lines that name none).
  static bool holds_chain_bytes(const std::string& w_path, const PlacedBytes* named) {
    if (named == nullptr) return entry_exists(w_path);
    JournalLine journalled;
    journalled.bytes = *named;
    return check_line_bytes(clean_display_path(w_path, STYLE), journalled) == BytesCheck::match;
  }

  // Up to UNDO_ATTEMPTS attempts; false when the entry ended refused or in an error (counted).
  bool undo_with_retries(const Entry& entry, EntryUndo& undo) {
    for (int attempt = 0; attempt < UNDO_ATTEMPTS; ++attempt) {
      try {
        undo.attempt();
        return true;
      } catch (const RestoreRefused& e) {
        refuse(entry, {RevertTargetState::refused, e.what(), RefusalKind::folder_changed});
        return false;
      } catch (const OSError& e) {
        if (attempt == UNDO_ATTEMPTS - 1) {
          ++run_.errors;
          write_stderr_line(error_line(policy_.io_error_head, entry.final_dst, e.what()));
          return false;
        }
        wait_before_attempt(attempt);
      } catch (const std::exception& e) {
        ++run_.errors;
        write_stderr_line(error_line(policy_.logic_error_head, entry.final_dst, e.what()));
        return false;
      }
    }
    return true;
  }

  void count_reverted(const Entry& entry, const EntryUndo& undo) {
    record_parent_walk(entry);
    run_.catalog_dirs.insert(file_folder(entry));
    run_.reverted_dsts.push_back(entry.final_dst);
    ++run_.reverted;
    if (row_follows(entry) && !undo.restored_at().empty()) {
      follow(entry, undo.restored_at());
    } else {
      clear_row(entry);
    }
  }

  // The folder of the entry's library file, absolute.
  std::string file_folder(const Entry& entry) const {
    return catalog::parent_folder(full_path(clean_display_path(entry.final_dst, STYLE), STYLE, cwd_), STYLE);
  }

  bool row_follows(const Entry& entry) const { return row_follows_to(entry.action, entry.original_src); }

  // Whether the row of a file that goes back to `place` stays in the library, following it.
  bool row_follows_to(const std::string& action, const std::string& place) const {
    const std::string key = folder_key(clean_display_path(place, STYLE), STYLE, cwd_);
    return row_follows_file(action, first_component_below(key, bound_, STYLE));
  }

  // The row follows the file to where it is now, inside the library.
  void follow(const Entry& entry, const std::string& now_at_w) {
    const std::string now_plain = clean_display_path(now_at_w, STYLE);
    const std::string now_key = folder_key(now_plain, STYLE, cwd_);
    const std::string_view top = first_component_below(now_key, bound_, STYLE);
    run_.followed.push_back({entry.final_dst, now_plain, !top.empty() && is_collection_folder_name(top)});
    run_.catalog_steps.push_back(run_.followed.back());
  }

  void clear_row(const Entry& entry) {
    run_.cleared_dsts.push_back(entry.final_dst);
    run_.catalog_steps.push_back({entry.final_dst, {}, false});
  }

  void record_parent_walk(const Entry& entry) {
    for (std::string& folder : parent_walk_folders(file_folder(entry), bound_, STYLE, cwd_)) {
      run_.affected_roots.insert(std::move(folder));
    }
  }

  static void wait_before_attempt(int attempt) {
    file_system_ops().sleep(std::chrono::duration<double>(UNDO_FIRST_WAIT_SECONDS * std::pow(2.0, attempt)));
  }

  static constexpr PathStyle STYLE = NATIVE_PATH_STYLE;
  UndoRun& run_;
  const UndoOptions& options_;
  const RevertPolicy& policy_;
  const CurrentDirs cwd_;
  const std::string bound_;
  // The entries that file or move a file, by position (nullopt for the others), and their
  // positions by destination key.
  std::vector<std::optional<Entry>> chain_;
  std::multimap<std::string, std::size_t> by_dst_;
  // Library files whose tag write could not be undone for a failure of the file system: they
  // stay in the library, so that a later revert can still give them back their original bytes.
  std::set<std::string> held_for_tags_;
};

}  // namespace

bool row_follows_file(std::string_view action, std::string_view source_top) {
  return !is_generated_action(action) && !is_copy_action(action) && !source_top.empty() &&
         is_kestrix_folder_name(source_top);
}

bool waits_for_tag_write(std::string_view action, bool held_for_tags, const std::function<bool()>& source_exists) {
  return held_for_tags && !(is_copy_action(action) && source_exists());
}

GoneEntry gone_entry_verdict(std::string_view action, const std::function<bool()>& source_exists) {
  return !is_generated_action(action) && !source_exists() ? GoneEntry::not_found : GoneEntry::undone_before;
}

std::vector<std::string> parent_walk_folders(const std::string& file_folder, const std::string& bound,
                                             PathStyle style, const CurrentDirs& cwd) {
  std::vector<std::string> out;
  std::string folder = file_folder;
  for (int i = 0; i < PARENT_WALK_MAX_FOLDERS; ++i) {
    if (folder.empty()) break;
    const std::string key = folder_key(folder, style, cwd);
    if (!bound.empty() && key == bound) break;
    const std::string parent = catalog::parent_folder(folder, style);
    if (parent == folder) break;
    if (!is_strictly_inside(key, bound, style)) break;
    out.push_back(folder);
    folder = parent;
  }
  return out;
}

UndoRun undo_manifest_entries(const std::vector<JsonValue>& entries, const UndoOptions& options) {
  UndoRun run;
  run.total_ops = static_cast<int>(entries.size());
  BatchUndo undo(run, options, entries);
  if (options.restore_bounds == nullptr || !options.restore_bounds->ours) {
    undo.refuse_whole_batch(entries);
    return run;
  }
  undo.sweep_leftovers(entries);
  for (int idx = 0; idx < run.total_ops; ++idx) {
    const auto file_index = static_cast<std::size_t>(run.total_ops - 1 - idx);
    const bool report = undo.undo_entry(entries[file_index], file_index);
    if (report && options.progress && (idx % PROGRESS_EVERY == 0 || idx == run.total_ops - 1)) {
      options.progress(static_cast<double>(idx + 1) / run.total_ops * 100.0, idx + 1, run.total_ops);
    }
  }
  run.catalog_dirs.insert(run.affected_roots.begin(), run.affected_roots.end());
  return run;
}

}  // namespace kestrix::undo
