// The answers of the photo phases, worked out as the phases work them out (one decode in the
// ingest, later answers read back by SHA-256), equal the reference answers, where every measure
// runs on its own from the path on the whole picture, on every fixture: camera and untagged
// JPEGs, PNG, HEIF photos of 8 and more bits stored turned and mirrored, HEIF grids. Rows are added to the table.

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/answer_audit.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "support/heif_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/document_fixtures.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

// An 8-bit HEIF photo of `picture` (RGB) whose container says to show it turned or mirrored as
// EXIF orientation `orientation` says (its irot and imir boxes), encoded by libheif itself.
// Sizes that the encoder must pad come out as a grid of one tile that crops the padding.
std::string heif_with_orientation(const RgbaImage& picture, int orientation) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_image* raw = nullptr;
  if (heif_image_create(picture.width, picture.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code !=
      heif_error_Ok) {
    return {};
  }
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
  if (heif_image_add_plane(raw, heif_channel_interleaved, picture.width, picture.height, 8).code != heif_error_Ok) return {};
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  const RgbaImage rgb = to_rgb(picture);
  for (int y = 0; y < rgb.height; ++y) std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.at(0, y), rgb.stride());
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok) return {};
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> enc(encoder, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder, 85);
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                  heif_encoding_options_free);
  options->image_orientation = static_cast<heif_orientation>(orientation);
  if (heif_context_encode_image(ctx.get(), raw, encoder, options.get(), nullptr).code != heif_error_Ok) return {};
  std::string out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) return {};
  return out;
}

struct Fixture {
  const char* name;  // the file name (its extension chooses the rules)
  std::function<std::string()> bytes;
  bool heif = false;
};

// The fixtures; each row one file of the comparison.
std::vector<Fixture> fixtures() {
  return {
      {"IMG_0001.JPG", [] { return with_camera_exif(encoded(busy_rgb(2400, 1800), ".jpg[strip]")); }},
      {"untagged_photo.jpg", [] { return encoded(vips_from_raster(colour_photo(2592, 1944)), ".jpg[Q=88,strip]"); }},
      {"untagged_turned.jpg",
       [] {
         vips::VImage im = busy_rgb(2000, 1500).copy();
         im.set(VIPS_META_ORIENTATION, 6);
         return encoded(im, ".jpg[Q=90]");
       }},
      {"phone_capture.jpg", [] { return encoded(vips_from_raster(home_screen(1080, 2340, 12)), ".jpg[Q=92,strip]"); }},
      {"WhatsApp Image 2021.jpeg", [] { return encoded(vips_from_raster(text_page(1600, 1200, 24)), ".jpg[strip]"); }},
      {"page.png", [] { return encoded(vips_from_raster(text_page(1400, 1000, 20)), ".png"); }},
      {"photo.png", [] { return encoded(vips_from_raster(colour_photo(1300, 1000)), ".png"); }},
      {"banner.png", [] { return encoded(vips_from_raster(home_screen(2400, 800, 6)), ".png"); }},
      {"heif_plain.heic", [] { return heif_with_orientation(colour_photo(1280, 960), 1); }, true},
      {"heif_turned_90.heic", [] { return heif_with_orientation(colour_photo(1280, 960), 6); }, true},
      {"heif_turned_180.heic", [] { return heif_with_orientation(text_page(1280, 960, 18), 3); }, true},
      {"heif_square_270.heic", [] { return heif_with_orientation(colour_photo(1024, 1024), 8); }, true},
      {"heif_mirrored.heic", [] { return heif_with_orientation(colour_photo(1280, 960), 2); }, true},
      {"heif_mirrored_turned.heic", [] { return heif_with_orientation(text_page(960, 1280, 16), 5); }, true},
      // An odd size the encoder pads: libheif stores it as a grid whose one tile is cropped.
      {"heif_grid.heic", [] { return heif_with_orientation(colour_photo(1283, 961), 1); }, true},
      // Photos of more than 8 bits a sample (decoded from the HEIF library's planes), turned by their
      // container, one of them a grid of four tiles.
      {"deep10_turned_180.heic",
       [] { return make_heif_fixture({.width = 1280, .height = 960, .bit_depth = 10, .rotation = 180}); }, true},
      {"deep12_444_square_90.heic",
       [] {
         return make_heif_fixture(
             {.width = 1024, .height = 1024, .bit_depth = 12, .chroma = HeifChroma::c444, .rotation = 90});
       },
       true},
      {"deep10_grid_turned_180.heic",
       [] {
         return make_heif_fixture({.width = 1280, .height = 960, .bit_depth = 10, .rotation = 180, .columns = 2, .rows = 2});
       },
       true},
  };
}

}  // namespace

TEST(AnswerAudit, ThePhasesGiveTheReferenceAnswersOnEveryFixture) {
  initialize_image_library();
  TempDir dir;
  std::vector<std::string> paths;
  for (const Fixture& f : fixtures()) {
    if (f.heif && !HEIF_AVAILABLE()) continue;
    const std::string bytes = f.bytes();
    ASSERT_FALSE(bytes.empty()) << f.name;
    if (std::string(f.name) == "heif_grid.heic") {
      ASSERT_NE(bytes.find("grid"), std::string::npos);
    }
    const fs::path p = dir / f.name;
    write_file(p, bytes);
    paths.push_back(p.string());
  }
  DocumentAnswerStore store;
  for (const std::string& p : paths) {
    const PictureAnswerSet reference = reference_picture_answers(p);
    const PictureAnswerSet phased = phased_picture_answers(p, store);
    EXPECT_EQ(picture_answer_line(p, phased), picture_answer_line(p, reference));
    // Every answer was worked out: none of these pictures fails a measure.
    for (const std::string* a : {&reference.hygiene, &reference.document, &reference.face, &reference.skip,
                                 &reference.signature, &reference.fingerprint}) {
      EXPECT_NE(*a, "-") << p;
    }
  }
  // The later passes read what the ingest worked out.
  EXPECT_EQ(store.answer_count(), paths.size());
}

TEST(AnswerAudit, TheReferenceAnswersTheWholeUprightPicture) {
  // A HEIF photo stored turned gives the signature of the upright picture: the same as a PNG of
  // the upright picture (lossy coding aside, the size and the camera fields are the upright's).
  initialize_image_library();
  if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
  TempDir dir;
  const fs::path turned = dir / "turned.heic";
  write_file(turned, heif_with_orientation(colour_photo(1280, 960), 6));
  const PictureAnswerSet a = reference_picture_answers(turned.string());
  EXPECT_NE(a.signature.find(":960x1280:"), std::string::npos) << a.signature;
  EXPECT_NE(a.fingerprint.find(":960x1280:"), std::string::npos) << a.fingerprint;
}

TEST(AnswerAudit, AReferenceAndAPhasedAnswerSideBySideAreEachTheirOwn) {
  // The reference and the phased answers of one process are two forms asked by argument: made one
  // after the other on one thread, or at the same time on two, each gives the same line, and the
  // decodes and resamples made beside them give what their names say.
  initialize_image_library();
  TempDir dir;
  std::vector<std::string> paths;
  for (const Fixture& f : fixtures()) {
    const std::string name = f.name;
    if (name != "untagged_turned.jpg" && name != "page.png" && name != "photo.png" &&
        !(f.heif && HEIF_AVAILABLE() && name == "heif_turned_90.heic")) {
      continue;
    }
    const fs::path p = dir / f.name;
    write_file(p, f.bytes());
    paths.push_back(p.string());
  }
  // What a plain decode and a plain resample of each file give, worked out first.
  std::vector<RgbaImage> decoded;
  std::vector<RgbaImage> reduced;
  for (const std::string& p : paths) {
    decoded.push_back(ImageFile::open(p).decode());
    reduced.push_back(resize_bilinear(decoded.back(), 64, 48, ResampleUnits::plain));
  }
  DocumentAnswerStore one_thread;
  std::vector<std::string> reference_lines, phased_lines;
  for (const std::string& p : paths) {
    const PictureAnswerSet phased = phased_picture_answers(p, one_thread);
    const PictureAnswerSet reference = reference_picture_answers(p);
    EXPECT_EQ(picture_answer_line(p, phased), picture_answer_line(p, reference));
    reference_lines.push_back(picture_answer_line(p, reference));
    phased_lines.push_back(picture_answer_line(p, phased));
  }
  // On two threads at once: a phased run beside a reference run, while the main thread decodes.
  DocumentAnswerStore two_threads;
  std::vector<std::string> beside_reference(paths.size()), beside_phased(paths.size());
  std::thread reference_thread([&] {
    for (std::size_t i = 0; i < paths.size(); ++i) beside_reference[i] = picture_answer_line(paths[i], reference_picture_answers(paths[i]));
  });
  std::thread phased_thread([&] {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      beside_phased[i] = picture_answer_line(paths[i], phased_picture_answers(paths[i], two_threads));
    }
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const RgbaImage again = ImageFile::open(paths[i]).decode();
    EXPECT_EQ(again.rgba, decoded[i].rgba) << paths[i];
    EXPECT_EQ(resize_bilinear(again, 64, 48).rgba, reduced[i].rgba) << paths[i];
    PictureReductions reductions(again);
    reductions.add_batch({{ResizeFilter::bilinear, CropBox{0, 0, again.width, again.height}, 64, 48}});
    EXPECT_EQ(reductions.bilinear(64, 48).rgba, reduced[i].rgba) << paths[i];
  }
  reference_thread.join();
  phased_thread.join();
  EXPECT_EQ(beside_reference, reference_lines);
  EXPECT_EQ(beside_phased, phased_lines);
}
