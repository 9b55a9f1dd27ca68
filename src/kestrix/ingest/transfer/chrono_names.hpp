#pragma once
// The next free chronological file name of a folder: prefix, capture date and a six-digit
// sequence number that continues after the highest number among all the folder's names, then the
// extension (photo_2019_05_04_000013.jpg). Computes only: nothing is created or reserved.

#include <optional>
#include <string>

#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace kestrix::transfer {

// `prefix` unset or empty: the host's translation of "prefix_photo" for an extension in
// IMAGE_EXTS (as passed), else of "prefix_video". The name stays within 255 bytes (a long prefix
// is cut at a character boundary).
std::string _next_chrono_filename(const TransferHost& host, const std::string& target_dir, MediaDateTime dt,
                                  const std::string& ext, const std::optional<std::string>& prefix = std::nullopt);

}  // namespace kestrix::transfer
