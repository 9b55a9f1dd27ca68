#pragma once
// The verified copy of one source into its staging file, the part the single-file transfer
// (safe_transfer_file) and the staged copy (stage_verified_copy) share: the source's status and
// first digest, then up to TRANSFER_ATTEMPTS attempts of one copy read once from the source, the
// check that the copy read one version of the file (else the source is looked at again), and the
// staged bytes verified by their size and by their digest as the device holds them. Each failure
// is logged and reported with the same texts wherever the copy is made.

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"

namespace kestrix {
class OSError;
}

namespace kestrix::transfer {

class StagingCopy {
 public:
  // `src` as given; `known_sha256`, when not empty, the source's digest as the copy verifies it
  // (a caller that hashed the file already); `profile` goes into skipped-items rows.
  StagingCopy(FileTransferHost& host, const std::string& src, bool copy_only, const std::string& known_sha256,
              std::string profile);

  // Reads the source's status and, for a copy verified by its head and tail, that digest. False
  // (logged) when the copy cannot start.
  bool read_source();

  enum class Outcome {
    verified,   // an attempt's copy was verified and `verified` returned
    ended,      // the copy was given up (logged and reported): the source is untouched
    exhausted,  // every attempt failed and was retried (the last one logged and reported)
  };
  // The attempts into `staging_path` (a staging file of this process and thread left by an
  // interrupted run goes first). After an attempt's copy is verified, `verified` is called with
  // the attempt's stage tracker: its return ends the attempts (verified); an OSError it throws
  // fails the attempt as a failed copy does (another attempt, or the transfer given up, at the
  // stage the tracker names). Any other error ends them (logged, the staging file removed).
  Outcome run_attempts(const std::string& staging_path, const std::function<void(StageTracker& tracker)>& verified);

  // The source as it was looked at before the last copy (its path's status).
  const struct stat& seen_stat() const { return seen_; }
  // The source as the last verified copy read it (its descriptor's status): what a move compares
  // it with before removing it.
  const struct stat& read_stat() const { return read_; }
  std::int64_t size() const { return size_; }
  // The digest the staged bytes matched (the whole SHA-256, or the head-and-tail digest of a large
  // copy).
  const std::string& verification_hash() const { return hash_; }
  // Whether the copy is verified by its whole SHA-256.
  bool full_hash() const { return full_hash_; }
  // The whole SHA-256 of the bytes staged: what a line that puts them in place names.
  const std::string& line_sha256() const { return line_sha256_; }

 private:
  enum class Attempt { verified, again, ended };
  Attempt copy_and_verify(int attempt, StageTracker& tracker);
  void verify_staged_size();
  bool verify_staged_hash(std::size_t chunk_size);
  // After an input/output failure: true when another attempt follows.
  bool after_io_error(const OSError& e, const StageTracker& tracker, int attempt);

  FileTransferHost& host_;
  const std::string src_w_;
  const std::string src_disp_;
  const bool copy_only_;
  const bool hash_given_;
  const std::string profile_;
  std::string staging_path_;
  struct stat seen_ {};
  struct stat read_ {};
  std::int64_t size_ = 0;
  bool full_hash_ = true;
  std::string hash_;
  std::string line_sha256_;
  std::size_t chunk_ = 0;
};

}  // namespace kestrix::transfer
