#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <exception>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::run_journal {

namespace {

std::string critical_failure(const std::string& what) {
  return "\u26A0\uFE0F [MANIFEST ERROR] Critical failure persisting rollback transaction: " + what;
}

}  // namespace

bool PlacedFile::still_at(const std::string& w_path) const {
  struct stat now {};
  return file_system_ops().lstat(w_path, &now) == 0 && S_ISREG(now.st_mode) && same_file_state(status, now);
}

std::optional<PlacedFile> open_placed_file(const std::string& w_path, std::string* why) {
  const int fd = file_system_ops().open(w_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    if (why) *why = std::string("it cannot be opened: ") + std::strerror(-fd);
    return std::nullopt;
  }
  const platform::UniqueFd closer(fd);
  struct stat before {}, after {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
    if (why) *why = "it is not a regular file";
    return std::nullopt;
  }
  std::string digest;
  try {
    digest = calc_sha256_of_descriptor(fd, clean_display_path(w_path));
  } catch (const std::exception& e) {
    if (why) *why = std::string("it cannot be read whole: ") + e.what();
    return std::nullopt;
  }
  if (::fstat(fd, &after) != 0 || !same_file_state(before, after)) {
    if (why) *why = "it changed while it was being read";
    return std::nullopt;
  }
  return PlacedFile{before, PlacedBytes(static_cast<std::int64_t>(before.st_size), std::move(digest))};
}

bool is_made_file_action(std::string_view action) {
  return action == "generated_poster" || action == "generated_nfo" || action == "downloaded_subtitle_opt_in" ||
         action == "xmp_rating_sidecar";
}

bool is_unplaced_action(std::string_view action) {
  return is_made_file_action(action) || action == "exif_datetime_writeback" || action == "dry_run";
}

LibraryLock hold_library_for_run(const std::string& dst_root, LibraryLock::Make make) {
  if (trim_ascii(dst_root).empty()) return {};
  LibraryLock lock = LibraryLock::take(dst_root, make);
  if (!lock.held()) {
    write_stderr_line(lock.refusal());
    throw LibraryInUse(lock.refusal());
  }
  return lock;
}

LibraryLock RunJournal::hold_library(const std::string& dst_root) {
  try {
    // A second take of the library this process holds shares that one lock.
    return hold_library_for_run(dst_root);
  } catch (const LibraryInUse& e) {
    say(e.what());
    throw;
  }
}

std::string RunJournal::start(const std::string& log_dir, const std::string& dst_root,
                              const std::vector<std::string>& source_dirs) {
  const auto started = std::chrono::system_clock::now();
  // The folders as they are at the start: a link put in later does not move them.
  std::vector<std::string> read_folders;
  for (const std::string& source : source_dirs) {
    if (!trim_ascii(source).empty()) read_folders.emplace_back(trim_ascii(source));
  }
  if (!dst_root.empty()) read_folders.push_back(dst_root);
  // The key and the record come before anything else of the run: without them no line could be
  // told from one added on the library drive, so the run must not change a file.
  std::string notice;
  std::string why;
  if (!prepare_private_log_folder(log_dir, &notice, &why)) throw JournalNotReady(log_dir, why);
  say(notice);
  if (!JournalKey::read_or_create(log_dir, &why)) throw JournalNotReady(log_dir, why);
  // A name of its own, even for a second start within the same second.
  const std::string primary = reserve_manifest_name(log_dir, dst_root, started, &why);
  if (primary.empty()) throw JournalNotReady(log_dir, why);
  const std::string record = source_record_path(primary);
  try {
    write_source_record(record, path_file_name(primary), describe_source_folders(read_folders));
  } catch (const std::exception& e) {
    // The reserved name goes with it: no record is left that names no journal.
    static_cast<void>(file_system_ops().unlink(win_extended_path(record)));
    throw JournalNotReady(log_dir, e.what());
  }
  // Before anything is made in the library (the lock is its first change, and comes only once the
  // log folder is ready): no other run files into this library meanwhile. A refused run leaves
  // no record either.
  LibraryLock library;
  try {
    library = hold_library(dst_root);
  } catch (const LibraryInUse&) {
    static_cast<void>(file_system_ops().unlink(win_extended_path(record)));
    throw;
  }
  ManifestFiles files = manifest_files_for(primary, dst_root);
  std::lock_guard guard(lock_);
  library_lock_ = std::move(library);
  primary_ = files.primary;
  mirror_ = files.mirror;
  primary_reported_ = false;
  proof_reported_ = false;
  started_with_key_ = true;
  pending_record_.reset();
  return files.primary;
}

JournalNotReady::JournalNotReady(const std::string& log_dir, const std::string& why)
    : std::runtime_error("The run's journal cannot be made ready in the log folder '" + log_dir + "' (" + why +
                         "), so the run changes no file"),
      log_dir_(log_dir) {}

void RunJournal::close() {
  std::lock_guard guard(lock_);
  library_lock_.release();
  primary_.reset();
  mirror_.reset();
  pending_record_.reset();
}

void RunJournal::resume(const std::string& primary, const std::string& dst_root) {
  LibraryLock library;
  if (!dst_root.empty()) library = hold_library(dst_root);
  {
    std::lock_guard guard(lock_);
    if (library.held()) library_lock_ = std::move(library);
    if (primary_.value_or("") != primary) {
      mirror_.reset();
      started_with_key_ = false;
    }
    primary_ = primary;
    if (mirror_ || dst_root.empty() || primary.empty()) return;
  }
  // The library's copy is caught up outside the lock (no line is appended before the resumed
  // run starts; one that were would only make the copy lag, which its readers allow for).
  std::string why;
  std::optional<std::string> mirror = resume_manifest_mirror(primary, dst_root, &why);
  {
    std::lock_guard guard(lock_);
    if (primary_ == primary && !mirror_) mirror_ = std::move(mirror);
  }
  if (!why.empty()) say("\u26A0\uFE0F [MANIFEST WARNING] " + why);
}

void RunJournal::keep_library(const std::string& dst_root) {
  LibraryLock library = hold_library(dst_root);
  std::lock_guard guard(lock_);
  if (library.held()) library_lock_ = std::move(library);
}

void RunJournal::release_library() {
  std::lock_guard guard(lock_);
  library_lock_.release();
}

void RunJournal::set_files(std::optional<std::string> primary, std::optional<std::string> mirror) {
  std::lock_guard guard(lock_);
  primary_ = std::move(primary);
  mirror_ = std::move(mirror);
  started_with_key_ = false;
}

void RunJournal::reset() {
  std::lock_guard guard(lock_);
  library_lock_.release();
  primary_.reset();
  mirror_.reset();
  phase_manifests_.clear();
  started_with_key_ = false;
}

void RunJournal::close_if(const std::function<bool(const std::optional<std::string>& primary)>& names_current) {
  std::lock_guard guard(lock_);
  if (!names_current(primary_)) return;
  primary_.reset();
  mirror_.reset();
}

void RunJournal::forget_files(const std::function<bool(const std::string& path)>& removed) {
  std::lock_guard guard(lock_);
  if (primary_ && removed(*primary_)) primary_.reset();
  if (mirror_ && removed(*mirror_)) mirror_.reset();
  for (auto it = phase_manifests_.begin(); it != phase_manifests_.end();) {
    if (removed(it->second)) {
      it = phase_manifests_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> RunJournal::primary() const {
  std::lock_guard guard(lock_);
  return primary_;
}

std::optional<std::string> RunJournal::mirror() const {
  std::lock_guard guard(lock_);
  return mirror_;
}

bool RunJournal::is_open() const {
  std::lock_guard guard(lock_);
  return primary_ && !primary_->empty();
}

void RunJournal::set_phase_manifest(const std::string& phase, const std::string& path) {
  std::lock_guard guard(lock_);
  phase_manifests_[phase] = path;
}

std::map<std::string, std::string> RunJournal::phase_manifests() const {
  std::lock_guard guard(lock_);
  return phase_manifests_;
}

std::string RunJournal::write_pending_source_record() {
  if (!pending_record_ || !primary_ || pending_record_->for_manifest != *primary_) return {};
  const PendingSourceRecord record = std::move(*pending_record_);
  pending_record_.reset();
  try {
    write_source_record(source_record_path(record.for_manifest), path_file_name(record.for_manifest), record.folders);
  } catch (const std::exception& e) {
    return "\u26A0\uFE0F [MANIFEST WARNING] The record of the run's source folders cannot be written (" +
           std::string(e.what()) + "); a revert of this run is refused whole";
  }
  return {};
}

std::string RunJournal::refusal_warning(const ManifestAppend& append) {
  std::string warning;
  if (!append.proof_error.empty() && !proof_reported_) {
    proof_reported_ = true;
    warning = "\u26A0\uFE0F [MANIFEST WARNING] The run's manifest lines go without the proof that this computer "
              "wrote them (" + append.proof_error + "); a revert takes only the lines the log folder's copy holds";
  }
  if (append.primary || primary_reported_) return warning;
  primary_reported_ = true;
  if (!warning.empty()) warning += "\n";
  return warning + "\u26A0\uFE0F [MANIFEST WARNING] The log folder's manifest takes no more lines (" +
         append.primary_error + "); the library's copy in Kestrix History holds them";
}

void RunJournal::append_locked(std::string_view lines, bool with_record, AppendNotes& notes) {
  if (with_record) notes.record_warning = write_pending_source_record();
  // A key read or made when the run started is not made again once removed: the lines it proved
  // would no longer verify under a new one.
  notes.warning = refusal_warning(append_manifest_line(*primary_, mirror_, lines, /*make_key=*/!started_with_key_));
}

void RunJournal::say(const std::string& text) const {
  if (!text.empty() && log_) log_(text);
}

bool RunJournal::append_or_say(std::string_view line, bool with_record) {
  AppendNotes notes;
  std::string failure;
  bool held = false;
  {
    std::lock_guard guard(lock_);
    if (!primary_ || primary_->empty()) return false;
    try {
      append_locked(line, with_record, notes);
      held = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  say(notes.record_warning);
  say(notes.warning);
  if (!failure.empty()) say(critical_failure(failure));
  return held;
}

void RunJournal::append_entry(const std::string& original_src, const std::string& final_dst,
                              const std::string& action, bool dry_run, const std::optional<PlacedBytes>& bytes) {
  if (!bytes && !is_unplaced_action(action)) {
    throw InvalidArgumentError("the line '" + action + "' of '" + clean_display_path(final_dst) +
                               "' puts a file in place and must name its bytes");
  }
  if (dry_run) return;
  // A file the run made names the bytes it holds now, read once from the file: a revert removes
  // it only while it holds them (never a file someone put or changed there since).
  std::optional<PlacedBytes> named = bytes;
  if (!named && is_made_file_action(action)) {
    if (std::optional<PlacedFile> made = open_placed_file(win_extended_path(final_dst))) named = made->bytes;
  }
  const std::string line =
      named ? manifest_entry_line(manifest_time_now(), original_src, final_dst, action, named->size(), named->sha256())
            : manifest_entry_line(manifest_time_now(), original_src, final_dst, action);
  append_or_say(line, /*with_record=*/true);
}

void RunJournal::append_group(const std::vector<JournalEntry>& entries, bool dry_run) {
  if (dry_run || entries.empty()) return;
  // One time stamp and one synced append for the whole group: the lines become durable together.
  const double now = manifest_time_now();
  std::string lines;
  for (const JournalEntry& e : entries) {
    lines += manifest_entry_line(now, e.original_src, e.final_dst, e.action, e.bytes.size(), e.bytes.sha256());
  }
  // A failed write reaches the caller: a grouped commit keeps the sources of lines that are not
  // durable (each file is then at its source and in the library) and writes the warning itself.
  AppendNotes notes;
  std::exception_ptr failure;
  {
    std::lock_guard guard(lock_);
    if (!primary_ || primary_->empty()) return;
    try {
      append_locked(lines, /*with_record=*/true, notes);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  say(notes.record_warning);
  if (failure) std::rethrow_exception(failure);
  say(notes.warning);
}

bool RunJournal::append_tag_write(const std::string& final_dst, const ReplacedBytes& record) {
  // The edited bytes are what the write puts in place: what a step acting on the line later finds
  // in the file once the write is made.
  const PlacedBytes edited(static_cast<std::int64_t>(record.edited_size), record.edited_sha256);
  return append_or_say(manifest_entry_line(manifest_time_now(), final_dst, final_dst, TAG_WRITE_ACTION, edited.size(),
                                           edited.sha256(), REPLACED_BYTES_KEY, replaced_bytes_json(record)),
                       /*with_record=*/false);
}

}  // namespace kestrix::run_journal
