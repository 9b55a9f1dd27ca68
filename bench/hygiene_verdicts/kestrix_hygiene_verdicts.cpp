// Prints, for every picture under the folders given, the answers the photo phases give it: the
// ingest's hygiene verdict, the document pass's verdict, the face answer on the picture the
// measures read, whether the similarity pass leaves it out as a document, and its signature (hash and 2 x 2 thumbnail). Two builds run on
// one tree and compared line by line show which files a change of the picture code moved.
//
//   kestrix_hygiene_verdicts [-j N] [--only hygiene|document|face|skip|signature] FOLDER...
//     one tab-separated line a file, sorted by path ("-" for the answers not asked for)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/image/exif_transpose.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#if __has_include("kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp")
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#define KESTRIX_MEASURED_PICTURE 1
#endif

namespace {

// The face answer on the picture the hygiene measures read.
std::string face_answer(const std::string& path) {
  try {
    kestrix::ImageFile file = kestrix::ImageFile::open(path);
#ifdef KESTRIX_MEASURED_PICTURE
    const kestrix::RgbaImage upright = kestrix::decode_measured_picture(file).pixels;
#else
    const kestrix::RgbaImage upright = kestrix::exif_transpose_safe(file.decode(), file.header().orientation);
#endif
    return kestrix::contains_human_face(upright) ? "face" : "no_face";
  } catch (...) {
    return "-";
  }
}

std::string only;

bool asked(const char* what) { return only.empty() || only == what; }

std::string line_for(const std::string& path) {
  std::string hygiene = "-";
  if (asked("hygiene")) {
    const kestrix::PhotoInspection inspection = kestrix::inspect_photo_single_open(path);
    hygiene = inspection.hygiene.is_junk ? "junk:" + inspection.hygiene.reason : "keep";
  }
  std::string document = "-";
  if (asked("document")) document = kestrix::is_document_or_screenshot_advanced(path) ? "document" : "no_document";
  std::string skip = "-";
  if (asked("skip")) skip = kestrix::is_probable_document_for_similarity_skip(path) ? "similarity_skip" : "similarity_kept";
  std::string signature = "-";
  if (!asked("signature")) {
  } else if (const auto sig = kestrix::compute_image_signature(path)) {
    signature = sig->hash + ":";
    for (const std::uint8_t v : sig->thumb_2x2) signature += fmt::format("{:02x}", v);
  }
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", path, hygiene, document, asked("face") ? face_answer(path) : "-",
                     skip, signature);
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 4;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (kestrix::IMAGE_EXTS.contains(ext)) files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) lines[i] = line_for(files[i]);
    });
  }
  for (std::thread& w : workers) w.join();
  for (const std::string& l : lines) std::fputs(l.c_str(), stdout);
  return 0;
}
