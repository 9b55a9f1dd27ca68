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

#include "kestrix/io_atomic/image/image_library.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/io_atomic/image/shared_grey.hpp"
#include "kestrix/io_atomic/image/vips_bridge.hpp"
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

TEST(AnswerAudit, AReferenceOnOneThreadLeavesTheOthersTheirForms) {
  // The reference and the phased answers of one process are two forms, each on its own thread:
  // a reference scope never switches the thread beside it to the plain forms.
  const bool vector_by_default = bilinear_vector_units();
  const ReferenceMeasures plain;
  EXPECT_TRUE(reference_measures_active());
  EXPECT_FALSE(one_pass_reductions());
  EXPECT_FALSE(bilinear_vector_units());
  bool active = true, one_pass = false, vector_units = !vector_by_default;
  std::thread beside([&] {
    active = reference_measures_active();
    one_pass = one_pass_reductions();
    vector_units = bilinear_vector_units();
  });
  beside.join();
  EXPECT_FALSE(active);
  EXPECT_TRUE(one_pass);
  EXPECT_EQ(vector_units, vector_by_default);
}
