#pragma once
// Per-user file names, the privacy-terms marker and the pixel limit of the image library.
// initialize_constants() applies the start-up effects once; the image library's own start-up is
// initialize_image_library() (picture/image_library.hpp), and the OpenCV probe lives with
// the vision routines that use OpenCV (CV2_AVAILABLE, vision_hygiene/vision_exif_core/opencv_cascades.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view STATE_FILE_NAME = "kestrix_state.json";
inline constexpr std::string_view CLUSTERS_CACHE_FILE_NAME = "last_similarity_clusters.json";

// Decompression-bomb limit of the image library (width x height). Images up to twice the limit
// open normally (silently); larger ones are refused with an error before they are decoded
// (check_image_pixels, picture/image_errors.hpp).
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 250000000;

// The home folder joined with ".kestrix_terms_accepted". The home folder is read at each call, as
// for every other per-user path, so nothing of an earlier home is kept.
std::string TERMS_ACCEPTED_PATH();
// Start-up effects, in order: the file-name constants, the tool paths (tools.hpp). Safe to call
// more than once (only the first applies).
void initialize_constants(const char* argv0 = "kestrix");

}  // namespace kestrix
