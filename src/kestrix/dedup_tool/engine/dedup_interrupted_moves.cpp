/*
 * Compares the two ends of a journalled move and, where both prove to hold the same bytes, unlinks
 * the copy so that the source alone remains. Both ways in rest on examine_move_pair:
 * remove_copies_of_interrupted_moves applies it to the move lines of a folder's manifests,
 * undo_move_onto_its_source to one line of a rollback, with its outcome in the counters and the
 * log. No lock is taken here: the caller holds the one described by log_folder_lock_options, and
 * the rollback passes what it may do as `may_remove`.
 */
#include "kestrix/dedup_tool/engine/dedup_interrupted_moves.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_batch.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

namespace {

std::string text_of(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// lstat does not follow a link, so a link fails the test even when it points to a regular file. On
// success `st` also serves the caller's identity and size comparisons.
bool regular_file(const std::string& w_path, struct stat& st) {
  return file_system_ops().lstat(w_path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The cheap status tests come first, then the source's digest, since a wrong source settles the
// answer without reading the copy.
MovePairState examine_move_pair(const std::string& w_copy, const std::string& w_source, const std::string& sha256) {
  struct stat copy {}, source {};
  if (!regular_file(w_copy, copy)) return MovePairState::not_both;
  if (file_system_ops().lstat(w_source, &source) != 0) return MovePairState::not_both;
  if (!S_ISREG(source.st_mode)) return MovePairState::source_differs;
  // Two names of one inode always hash alike, which would prove no second copy.
  if (copy.st_dev == source.st_dev && copy.st_ino == source.st_ino) return MovePairState::source_differs;
  const std::string source_sha = calc_sha256(w_source);
  // An empty digest proves nothing about the source. Past this line `source_sha` is not empty, so
  // an empty `copy_sha` below can never pass for a twin.
  if (source_sha.empty() || (!sha256.empty() && source_sha != sha256)) return MovePairState::source_differs;
  // Files of different sizes cannot match, so the copy is not read: with a source of 10 bytes and
  // a copy of 4, `copy_sha` stays empty and the answer is copy_differs for a line with a digest,
  // source_differs for one without.
  const std::string copy_sha = copy.st_size == source.st_size ? calc_sha256(w_copy) : std::string();
  if (copy_sha == source_sha) return MovePairState::twin;
  return sha256.empty() ? MovePairState::source_differs : MovePairState::copy_differs;
}

platform::FileLockOptions log_folder_lock_options(bool shared) {
  platform::FileLockOptions options;
  options.folder = true;
  options.shared = shared;
  options.unsupported_counts_as_held = true;
  return options;
}

SettledMoves remove_copies_of_interrupted_moves(const std::string& manifest_dir, const std::string& private_log_dir,
                                               const std::vector<std::string>& output_keys,
                                               const std::function<bool(const std::string& original_src)>& is_source) {
  SettledMoves out;
  if (private_log_dir.empty()) return out;  // no line can be this computer's
  const std::string w_dir = win_extended_path(manifest_dir);
  platform::Listing listing;
  if (platform::list_folder(w_dir, listing, {.sorted = true})) return out;
  const std::unordered_set<std::string> marks = private_folder_names(private_log_dir);
  sweep_line_copy_leftovers(private_log_dir, marks);
  // The comparison key of a manifest in the folder, made once for the folder: a plain name
  // joined to a normalised absolute folder is normalised already.
  const std::string folder_key = NATIVE_PATH_STYLE == PathStyle::posix ? dedup_manifest_key(manifest_dir) : "";
  for (const platform::DirEntry& file : listing.files) {
    if (file.is_link || !file.name.starts_with("manifest_dedup_") || !file.name.ends_with(".jsonl")) continue;
    const std::string manifest = join_path(clean_display_path(manifest_dir), file.name);
    // A finished batch holds no interrupted move: passed over unread.
    const std::string mark = folder_key.empty() ? dedup_finished_mark_name(manifest)
                                                : dedup_finished_mark_name_for(file.name, join_path(folder_key, file.name));
    if (marks.contains(mark)) continue;
    // Without this computer's record the reader refuses the batch whole: no need to parse it.
    struct stat record {};
    if (file_system_ops().lstat(win_extended_path(dedup_source_record_path(private_log_dir, manifest)), &record) != 0) {
      continue;
    }
    // Counted before the reader's verdict, so a batch it refuses is included.
    ++out.batches_read;
    const TrustedJournal journal = read_dedup_batch(private_log_dir, manifest);
    if (journal.state != JournalTrust::ours) continue;
    // Every move line of the batch ended (its source gone, or its copy never made or now
    // removed): nothing is left to settle in it.
    bool all_ended = true;
    for (const JournalLine& line : journal.lines) {
      const JsonValue& entry = line.entry;
      if (!entry.is_object() || text_of(entry, "type") != "move") continue;
      const std::string original = text_of(entry, "original_src");
      const std::string final_dst = text_of(entry, "final_dst");
      if (original.empty() || final_dst.empty()) continue;
      // Most lines are of moves that finished: their source is gone.
      const std::string w_source = win_extended_path(original);
      struct stat st {};
      // Only these two errors prove the source gone. After another one, such as EACCES, the line
      // goes on, and examine_move_pair answers not_both, which keeps the batch unfinished.
      if (const int err = file_system_ops().lstat(w_source, &st); err == ENOENT || err == ENOTDIR) continue;
      const std::string w_copy = win_extended_path(final_dst);
      if (const int err = file_system_ops().lstat(w_copy, &st); err == ENOENT || err == ENOTDIR) continue;
      // One matching key is enough; with no output keys nothing counts as inside and no copy is
      // removed.
      bool inside = false;
      for (const std::string& key : output_keys) {
        inside = inside || check_revert_target(final_dst, key).state == RevertTargetState::inside;
      }
      if (!inside || !is_source(original)) {
        all_ended = false;
        continue;
      }
      // Only the bytes the line names: both ends hold them (a line without them: the same bytes).
      const std::string sha256 = line.bytes ? line.bytes->sha256() : text_of(entry, "sha256");
      if (examine_move_pair(w_copy, w_source, sha256) != MovePairState::twin) {
        all_ended = false;
        continue;
      }
      if (line.bytes && check_line_bytes(final_dst, line) != BytesCheck::match) {
        all_ended = false;
        continue;
      }
      // A failed unlink leaves the batch unmarked, so that the next run reads it again.
      if (file_system_ops().unlink(w_copy) == 0) {
        ++out.copies_removed;
      } else {
        all_ended = false;
      }
    }
    // The mark makes later runs skip the manifest, so one unsettled line must hold it back: of
    // three moves, one with its source gone, one with its copy removed and one whose copy differs,
    // the third leaves the batch unmarked.
    if (all_ended) mark_batch_finished(private_log_dir, manifest);
  }
  return out;
}

// True means that the line is dealt with, not that it succeeded: a failed unlink also returns
// true, with an error counted.
bool undo_move_onto_its_source(const JsonValue& entry, const std::string& original, const std::string& final_dst,
                               bool may_remove, DedupRollbackStats& stats, const DedupLogCallback& log) {
  const std::string w_copy = win_extended_path(final_dst);
  switch (examine_move_pair(w_copy, win_extended_path(original), text_of(entry, "sha256"))) {
    case MovePairState::not_both:
    case MovePairState::source_differs: return false;
    case MovePairState::twin:
      if (may_remove) {
        // A copy that vanished since the examination (ENOENT) is the state wanted, so it counts as
        // restored.
        if (const int err = file_system_ops().unlink(w_copy); err != 0 && err != ENOENT) {
          ++stats.errors;
          log("\u26A0\uFE0F Erro ao restaurar '" + final_dst + "': " + transfer::os_error_text(err));
          return true;
        }
        ++stats.restored_files;
        log("\U0001F9F9 '" + original + "' j\u00e1 estava na origem com os mesmos bytes: a c\u00f3pia '" + final_dst +
            "' foi removida.");
        return true;
      }
      // Counted as an error although the bytes agree, because a rollback without errors deletes
      // the manifest, and a later one still needs this line to remove the copy.
      ++stats.errors;
      log("\u26A0\uFE0F '" + original + "' j\u00e1 est\u00e1 na origem com os mesmos bytes que '" + final_dst +
          "', mas outra execu\u00e7\u00e3o usa a pasta de registros: os dois ficam; desfa\u00e7a de novo depois.");
      return true;
    // Arises only for a line with a digest. The source is already right, and removing the copy
    // would lose its other content.
    case MovePairState::copy_differs:
      ++stats.errors;
      log("\u26A0\uFE0F '" + original + "' j\u00e1 est\u00e1 na origem com os bytes registrados, mas '" + final_dst +
          "' tem outro conte\u00fado: os dois ficam.");
      return true;
  }
  return false;
}

}  // namespace kestrix::dedup
