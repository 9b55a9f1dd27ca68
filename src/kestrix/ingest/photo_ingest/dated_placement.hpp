#pragma once
// The plain-text side of the dated placement: the folder of a file under each of the
// four layouts, its chronological name, the numbers already used in a folder, and the catalog's
// text form of a capture date.
//
// Layouts below the collection folder (year without leading zeros, month two digits):
//   0 (and any value but 1, 2, 3): year/month           2024/05
//   1: year/"Pictures" for a photo, year/"Videos" else  2024/Pictures
//   2: year/place                                       2024/General
//   3: year/month/place                                 2024/05/General
// The place becomes one folder name (a label holding "/" or ".." can neither nest nor climb).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/ingest/transfer/capture_date.hpp"

namespace kestrix::photo_ingest {

// "2024-05-01 14:03:27", with ".123456" after the seconds only when there is a fraction.
std::string capture_date_text(MediaDateTime dt);

// Whether the layout files by place (2 and 3).
bool layout_uses_place(int struct_idx);

// The place label as one folder name: "General", "Unknown" and city labels stay as they are.
std::string place_folder_name(std::string_view place);

// The target folder of a file with lower-case extension `ext` (place as a label; ignored by
// layouts 0 and 1).
std::string layout_target_dir(const std::string& collection_folder, int struct_idx, MediaDateTime dt,
                              const std::string& ext, const std::string& place);

// The sequence number a name holds: "_" + six digits, optionally "_" + three digits, then one
// extension at the end (photo_2024_05_01_000041_002.jpg -> 41); none otherwise.
std::optional<std::int64_t> sequence_number_of(std::string_view name);

// prefix_YYYY_MM_DD_NNNNNN + ext (six digits at least), within 255 bytes (the prefix is cut).
std::string chrono_file_name(std::string_view prefix, MediaDateTime dt, std::int64_t seq, std::string_view ext);

}  // namespace kestrix::photo_ingest
