#pragma once
// The verified transfer of one file into the library. The bytes go into a staging file beside the
// destination (created new, never an existing entry), read once from the source with the SHA-256
// computed from the same bytes, forced to disk, checked by size and read back from the device;
// only then does one no-replace rename, under the host's commit lock, give the file its
// collision-free name. A copy whose source changed while it was read (saved over in place,
// replaced) is thrown away and taken again, up to the attempts' number, then the file is given up
// untouched: the library only ever holds one whole version of a file. The commit's line (its
// action name saying whether the source is still the file read) is journalled durably before the
// rename, so that a library file always has its line; a move removes its source only after the
// rename has reached the device. Every failure leaves the source intact and nothing under the
// final name; ordinary input/output trouble ends in (false, "") after its log line and, where the
// file is given up, one skipped-items row.

#include <optional>
#include <string>
#include <utility>

#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"

namespace kestrix {

// (success, committed destination in display form) of one verified transfer.
using TransferResult = std::pair<bool, std::string>;

namespace transfer {

// Copies of files up to this size (and every move) are verified by their whole digest; larger
// copies by the head-and-tail digest.
inline constexpr std::int64_t FULL_HASH_MAX_BYTES = 157286400;
inline constexpr std::int64_t DEFAULT_CHUNK_BYTES = 1048576;
inline constexpr int TRANSFER_ATTEMPTS = 3;
inline constexpr int SOURCE_REMOVE_TRIES = 3;
inline constexpr int COMMIT_TRIES = 3;

// `dry_run` unset uses the host's setting; `profile` empty uses the host's, else "photos" (it only
// goes into skipped-items rows).
TransferResult safe_transfer_file(FileTransferHost& host, const std::string& src, const std::string& dst,
                                  bool copy_only = false, const std::string& known_sha256 = "",
                                  std::optional<bool> dry_run = std::nullopt, const std::string& profile = "");

}  // namespace transfer
}  // namespace kestrix
