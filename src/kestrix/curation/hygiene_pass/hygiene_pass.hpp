#pragma once
// The stand-alone hygiene pass: every file of an organised collection is judged once and junk
// moves, with its companion files, into buckets of "Kestrix Quarantine" under the destination
// root:
//   Phase1_Hygiene/<profile folder>   files under 1024 bytes; rejected photos (any reason but
//                                     "low_res_or_no_exif"); videos without a usable picture and,
//                                     in the photos profile, clips of at most 3 s or promotional
//                                     clips; audio read without error but without stream or length
//   Low_Resolution_Or_No_EXIF/<profile folder>   photos rejected as "low_res_or_no_exif"
//   Audio_Messages/Y/MM/DD            voice notes, named audio_Y_MM_DD_NNNNNN.ext (NNNNNN: the
//                                     file's 1-based position in the listing)
//   Short_Audio/Y/MM                  other audio longer than 0 and at most 30 s
// The whole tree is listed before the first file is judged; cheap tests (extension, existence,
// size, the HEIC/HEIF size limit) come before any decoding or probing; each video or audio file
// is probed once. In a real run each moved file's catalog row follows it right after its move with
// the status "HYGIENE", and the emptied folders are pruned at the end. A dry run moves nothing and
// counts as a real run would.

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/curation/document_pass/curation_pass_host.hpp"

namespace kestrix::curation {

inline constexpr std::string_view HYGIENE_PROGRESS_LABEL = "Hygiene Audit";
inline constexpr std::int64_t HYGIENE_TINY_FILE_BYTES = 1024;        // below: junk of any kind
inline constexpr std::int64_t HYGIENE_HEIC_KEEP_ABOVE_BYTES = 50000;  // larger HEIC/HEIF: kept unjudged
inline constexpr double HYGIENE_SHORT_VIDEO_SECONDS = 3.0;
inline constexpr double HYGIENE_SHORT_AUDIO_SECONDS = 30.0;

// Moves one rejected file with the verified transfer and, when that succeeds, its companions of
// the same stem (".aae", ".xmp", and for a photo a ".mov" of at most 45 MiB) under the stem the
// file was committed with. Records each completed move in `moves`. Returns the file's own
// transfer result.
bool move_hygiene_with_sidecars(CurationPassHost& host, CuratedMoves& moves, bool is_dry, const std::string& src_f,
                                const std::string& dst_f);

// The pass over `collection_folder`; returns the number of files moved (companions not counted).
int run_hygiene_pass(CurationPassHost& host, const std::string& collection_folder, const std::string& dst_root,
                     const CurationPassSettings& settings);

}  // namespace kestrix::curation
