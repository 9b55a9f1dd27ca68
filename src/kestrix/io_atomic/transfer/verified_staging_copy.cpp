#include "kestrix/io_atomic/transfer/verified_staging_copy.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/transfer/staged_transfer.hpp"
#include "kestrix/io_atomic/transfer/transfer_steps.hpp"

namespace kestrix::transfer {

StagingCopy::StagingCopy(FileTransferHost& host, const std::string& src, bool copy_only, const std::string& known_sha256,
                         std::string profile)
    : host_(host), src_w_(win_extended_path(src)), src_disp_(clean_display_path(src)), copy_only_(copy_only),
      hash_given_(!known_sha256.empty()), profile_(std::move(profile)), hash_(known_sha256) {}

bool StagingCopy::read_source() {
  if (int err = file_system_ops().stat(src_w_, &seen_)) {
    host_.log("✖ [I/O ERROR] Failed to access metadata for '" + src_disp_ + "': " + os_error_text(err));
    return false;
  }
  size_ = seen_.st_size;
  read_ = seen_;
  full_hash_ = verifies_whole_digest(copy_only_, size_);
  if (hash_.empty() && !full_hash_) {
    hash_ = calc_head_tail_hash_16mb(src_w_);
    if (hash_.empty()) {
      host_.log("✖ [HASH ERROR] Failed to compute 16MB verification hash for '" + src_disp_ + "'");
      return false;
    }
  }
  return true;
}

StagingCopy::Outcome StagingCopy::run_attempts(const std::string& staging_path,
                                               const std::function<void(StageTracker& tracker)>& verified) {
  staging_path_ = staging_path;
  // A staging file of this process and thread left by an interrupted run goes first.
  purge_staging(staging_path_, "pre-write");
  chunk_ = static_cast<std::size_t>(host_.chunk_size() > 0 ? host_.chunk_size() : DEFAULT_CHUNK_BYTES);
  for (int attempt = 0; attempt < TRANSFER_ATTEMPTS; ++attempt) {
    StageTracker tracker;
    try {
      const Attempt copied = copy_and_verify(attempt, tracker);
      if (copied == Attempt::again) continue;
      if (copied == Attempt::ended) return Outcome::ended;
      verified(tracker);
      return Outcome::verified;
    } catch (const OSError& e) {
      if (!after_io_error(e, tracker, attempt)) return Outcome::ended;
    } catch (const std::exception& e) {
      // A fault, not an input/output condition: no retry.
      purge_staging(staging_path_, "logic-error");
      host_.log("✖ [LOGIC ERROR] Unexpected failure transferring '" + src_disp_ + "': " + e.what());
      return Outcome::ended;
    }
  }
  return Outcome::exhausted;
}

// One attempt's copy into the staging file and its verification. Throws OSError on input/output
// failures; `again` when the source changed while it was read and is copied again.
StagingCopy::Attempt StagingCopy::copy_and_verify(int attempt, StageTracker& tracker) {
  tracker.stage = "init";
  CopyToNewOptions options;
  options.chunk_size = chunk_;
  // The digest verification compares with, streamed from the bytes read when the caller gave
  // none; a copy verified by its head and tail streams its whole digest as well, for its line.
  const bool streams_verification_hash = full_hash_ && hash_.empty();
  options.hash_source = streams_verification_hash || !full_hash_;
  options.mode = 0666;
  // The library copy keeps the source's permission bits (a private 0600 file stays private),
  // so that a revert puts back the bits the source had.
  options.copy_source_stat = true;
  CopyToNewResult copied = copy_to_new_file(src_w_, staging_path_, options, track_stage, &tracker);
  // A file saved while it was read may have given part old, part new bytes: such a copy is
  // never verified against itself and kept.
  if (!read_as_seen(src_w_, seen_, copied)) {
    purge_staging(staging_path_, "source-changed");
    if (!look_again_at_changed_source(host_, src_w_, profile_, attempt, copy_only_, hash_given_, seen_, size_,
                                      full_hash_, hash_)) {
      return Attempt::ended;
    }
    return Attempt::again;
  }
  // The streamed digest serves the later attempts too.
  if (streams_verification_hash) hash_ = copied.source_sha256;
  line_sha256_ = full_hash_ ? hash_ : copied.source_sha256;
  // The identity of the bytes read: what the removal of a moved source compares with.
  read_ = copied.source_stat;

  tracker.stage = "verify_size";
  verify_staged_size();
  tracker.stage = "verify_hash";
  if (!verify_staged_hash(options.chunk_size)) return Attempt::ended;
  return Attempt::verified;
}

// The staging file holds as many bytes as the source had; throws when it does not.
void StagingCopy::verify_staged_size() {
  struct stat staged {};
  if (int err = file_system_ops().stat(staging_path_, &staged)) {
    throw CopyStepError(CopyStage::verify_size, err, "Cannot read the size of '" + staging_path_ + "'");
  }
  if (staged.st_size != size_) {
    purge_staging(staging_path_, "size-mismatch");
    throw CopyStepError(CopyStage::verify_size, "Byte count mismatch: expected " + std::to_string(size_) +
                                                    "b, found " + std::to_string(staged.st_size) + "b on disk");
  }
}

// The staging file as the device holds it has the digest of the source; false (logged, the
// staging file removed) when it has not.
bool StagingCopy::verify_staged_hash(std::size_t chunk_size) {
  std::string staged_hash;
  try {
    staged_hash = full_hash_ ? device_sha256(staging_path_, host_.read_back_method(), chunk_size)
                             : device_head_tail_sha256(staging_path_, host_.read_back_method());
  } catch (const OSError& e) {
    write_stderr_line("[SHA256 I/O ERROR] Failed computing SHA-256 for '" + staging_path_ + "': " + failure_text(e));
  }
  if (staged_hash.empty() || staged_hash != hash_) {
    purge_staging(staging_path_, "hash-mismatch");
    host_.log("✖ [CORRUPTION DETECTED] Hash mismatch on '" + src_disp_ + "'. Staging aborted.");
    return false;
  }
  return true;
}

// Input/output failures: EACCES/EPERM and every other error number alike.
bool StagingCopy::after_io_error(const OSError& e, const StageTracker& tracker, int attempt) {
  std::optional<CopyStage> copy_step;
  if (const auto* step = dynamic_cast<const CopyStepError*>(&e)) copy_step = step->stage();
  const std::string_view stage = failure_stage(tracker.stage, copy_step);
  const std::string text = failure_text(e);
  purge_staging(staging_path_, "retry-" + std::to_string(attempt + 1));
  const auto placeholder = [&] { return is_cloud_only_placeholder(src_w_); };
  switch (after_io_failure(stage, e.error_number(), placeholder, attempt)) {
    case IoFailureVerdict::skip_unreadable_source:
      host_.log("☁️ [CLOUD/UNREADABLE SOURCE] Skipped '" + src_disp_ + "' [" + std::string(stage) + "]: " + text);
      host_.skipped_item("FILE", profile_, "cloud_or_unreadable_source", src_disp_, std::string(stage) + ": " + text,
                         false);
      return false;
    case IoFailureVerdict::give_up:
      host_.log("✖ [I/O ERROR] Transfer failed after 3 attempts [" + std::string(stage) + "] on '" + src_disp_ +
                "': " + text);
      host_.skipped_item("FILE", profile_, "io_transfer_error", src_disp_, std::string(stage) + ": " + text, false);
      return false;
    case IoFailureVerdict::retry: break;
  }
  file_system_ops().sleep(std::chrono::duration<double>(0.5 * std::pow(2.0, attempt)));
  return true;
}

}  // namespace kestrix::transfer
