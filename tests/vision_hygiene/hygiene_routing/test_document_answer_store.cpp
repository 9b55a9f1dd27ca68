// The answers a run keeps for its document and similarity passes: the inspector's answers are the
// ones the detector and the skip test give for the file, and a stored answer reaches only the
// unchanged library copy of the bytes it was measured on.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "support/rewrite_in_place.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/hygiene_fixtures.hpp"
#include "vision_hygiene/vision_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// A file whose modification time lies a day back, so that any later write moves it whatever the
// clock's grain.
void write_dated(const fs::path& p, const std::string& bytes) {
  write_file(p, bytes);
  struct utimbuf times {};
  times.actime = times.modtime = status_of(p).st_mtime - 86400;
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

}  // namespace

TEST(InspectorDocumentAnswer, IsTheDetectorsAnswerForTheFileWhereThePictureIsAtHand) {
  initialize_image_library();
  TempDir dir;
  enum class Picture { camera_jpeg, measured };
  const struct {
    const char* name;
    std::string bytes;
    Picture kind;
  } cases[] = {
      {"camera_page.jpg", with_camera_exif(encoded(vips_from_raster(text_page(1600, 1200, 24)), ".jpg[strip,Q=92]")),
       Picture::camera_jpeg},
      {"camera_photo.jpg", with_camera_exif(encoded(busy_rgb(2400, 1800), ".jpg[strip]")), Picture::camera_jpeg},
      {"camera_sky.JPG", with_camera_exif(encoded(vips_from_raster(sky_photo(1280, 960)), ".jpg[strip]")),
       Picture::camera_jpeg},
      {"page.png", encoded(vips_from_raster(text_page(1400, 1000, 20)), ".png"), Picture::measured},
      {"page.webp", encoded(vips_from_raster(text_page(1400, 1000, 20)), ".webp[lossless]"), Picture::measured},
      {"terminal.png", encoded(vips_from_raster(terminal_screen(1920, 1080)), ".png"), Picture::measured},
      {"photo.png", encoded(vips_from_raster(colour_photo(1300, 1000)), ".png"), Picture::measured},
      // JPEGs the pixel rules measure: the rules judge the detector's own reduced decode.
      {"messenger.jpg", encoded(vips_from_raster(text_page(1600, 1200, 24)), ".jpg[strip]"), Picture::measured},
      {"download.jpg", encoded(vips_from_raster(colour_photo(2600, 2000)), ".jpg[strip]"), Picture::measured},
  };
  int documents = 0;
  int set_aside = 0;
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    write_file(p, c.bytes);
    const bool detector = is_document_or_screenshot_advanced(p.string());
    const PhotoInspection asked = inspect_photo_single_open(p.string(), false, default_document_vision_tests(), true);
    // Pictures the pixel rules set aside get their answers too (the similarity pass signs
    // them); one set aside before any decode (under 1 KiB) has none.
    if (c.kind == Picture::measured && asked.hygiene.is_junk) ++set_aside;
    if (asked.hygiene.reason == hygiene_reason::EMPTY_OR_UNDER_1KB) {
      EXPECT_FALSE(asked.document_answer.has_value()) << c.name;
    } else {
      ASSERT_TRUE(asked.document_answer.has_value()) << c.name << " " << asked.hygiene.reason;
      EXPECT_EQ(*asked.document_answer, detector) << c.name;
      EXPECT_TRUE(same_file_state(asked.source_state, status_of(p))) << c.name;
      documents += detector ? 1 : 0;
    }
    // Not asked: no answer, and the same verdict either way.
    const PhotoInspection plain = inspect_photo_single_open(p.string(), false);
    EXPECT_FALSE(plain.document_answer.has_value()) << c.name;
    EXPECT_EQ(plain.hygiene, asked.hygiene) << c.name;
  }
  // The table holds documents and non-documents, kept and set-aside pictures.
  EXPECT_GE(documents, 2);
  EXPECT_LE(documents, 5);
  EXPECT_GE(set_aside, 1);
  EXPECT_LE(set_aside, 3);
}

TEST(InspectorDocumentAnswer, ACameraPhotoDecodesOnceForEachPassAndACutOneStaysUnreadable) {
  // A busy picture gets past the detector's sky and face tests: read in rows, it is decoded once
  // for the first measures and once more for the detector's and paper test's working images.
  TempDir dir;
  const std::string whole = with_camera_exif(encoded(busy_rgb(1600, 1200), ".jpg[strip]"));
  const fs::path p = dir / "IMG_0001.JPG";
  write_file(p, whole);
  const std::uint64_t before = image_decodes_on_this_thread();
  const PhotoInspection r = inspect_photo_single_open(p.string(), false, default_document_vision_tests(), true);
  EXPECT_EQ(image_decodes_on_this_thread() - before, 2u);
  EXPECT_EQ(r.hygiene, HygieneVerdict::keep());
  EXPECT_TRUE(r.document_answer.has_value());
  write_file(p, whole.substr(0, whole.size() * 8 / 10));
  const PhotoInspection cut = inspect_photo_single_open(p.string(), false, default_document_vision_tests(), true);
  EXPECT_EQ(cut.hygiene, HygieneVerdict::junk(hygiene_reason::UNREADABLE_IMAGE));
  EXPECT_FALSE(cut.document_answer.has_value());
}

TEST(InspectorDocumentAnswer, TheRulesPictureIsTheDetectorsPicture) {
  // What lets the inspector hand on the answer of the picture its rules measured: the same
  // pixels of the whole picture, decode after decode, in every format.
  initialize_image_library();
  for (const char* suffix : {".png", ".webp[lossless]", ".tif", ".jpg[Q=90]", ".jpg[Q=80,strip]"}) {
    const std::string bytes = encoded(vips_from_raster(text_page(1700, 1300, 20)), suffix);
    ImageFile a = ImageFile::from_bytes(bytes);
    ImageFile b = ImageFile::from_bytes(bytes);
    const MeasuredPicture detector = decode_measured_picture(a);
    const MeasuredPicture rules = decode_measured_picture(b);
    EXPECT_EQ(detector.pixels.width, rules.pixels.width) << suffix;
    EXPECT_EQ(detector.pixels.height, rules.pixels.height) << suffix;
    EXPECT_EQ(detector.pixels.channels, rules.pixels.channels) << suffix;
    EXPECT_TRUE(detector.pixels.rgba == rules.pixels.rgba) << suffix;
    EXPECT_EQ(detector.full_width, rules.full_width) << suffix;
    EXPECT_EQ(detector.full_height, rules.full_height) << suffix;
  }
}

TEST(InspectorDocumentAnswer, TheSimilarityPassTakesTheMeasuredAnswersWithoutADecode) {
  // Camera and other photos, a page, blank and inked paper: the skip test answers from what the
  // inspection measured exactly as it answers from its own decode, and decodes nothing.
  initialize_image_library();
  TempDir dir;
  const std::pair<const char*, std::string> cases[] = {
      {"camera_photo.jpg", with_camera_exif(encoded(busy_rgb(2400, 1800), ".jpg[strip]"))},
      {"camera_page.jpg", with_camera_exif(encoded(vips_from_raster(text_page(1600, 1200, 24)), ".jpg[strip,Q=92]"))},
      {"camera_blank.jpg", with_camera_exif(encoded(vips_from_raster(uniform_rgb(1600, 1200, grey_rgb(245))), ".jpg"))},
      {"camera_sky.jpg", with_camera_exif(encoded(vips_from_raster(sky_photo(1280, 960)), ".jpg[strip]"))},
      {"download.jpg", encoded(vips_from_raster(colour_photo(2600, 2000)), ".jpg[strip]")},
      {"page.png", encoded(vips_from_raster(text_page(1400, 1000, 20)), ".png")},
      // A large HEIF photo keeps its place without pixel rules; asked for, its answers are
      // worked out from the detector's own decode.
      {"IMG_5001.HEIC", encoded(busy_rgb(1600, 1200), ".heic[Q=90]")},
  };
  DocumentAnswerStore store;
  int known = 0;
  for (const auto& [name, bytes] : cases) {
    const fs::path p = dir / name;
    write_dated(p, bytes);
    const PhotoInspection asked = inspect_photo_single_open(p.string(), false, default_document_vision_tests(), true);
    if (std::string_view(name).ends_with(".HEIC")) {
      ASSERT_GT(bytes.size(), 50000u);  // large enough to be kept without pixel rules
      EXPECT_EQ(asked.hygiene, HygieneVerdict::keep());
      EXPECT_TRUE(asked.document_answer.has_value());
    }
    if (!asked.document_answer) continue;
    // A document's paper answer is never asked for: the document answer settles the skip.
    EXPECT_EQ(asked.paper_answer.has_value(), !*asked.document_answer) << name;
    store.remember_answer(name, file_extension(p.string()), *asked.document_answer, asked.paper_answer);
    store.remember_copy(name, status_of(p));
    ++known;
    const bool decoded = is_probable_document_for_similarity_skip(p.string());
    const std::uint64_t before = image_decodes_on_this_thread();
    EXPECT_EQ(is_probable_document_for_similarity_skip(p.string(), default_document_vision_tests(), &store), decoded)
        << name;
    EXPECT_EQ(image_decodes_on_this_thread() - before, 0u) << name;
  }
  EXPECT_GE(known, 6);
  // A file the store does not know, or whose status moved, is decoded as before.
  const fs::path touched = dir / "download.jpg";
  write_file(touched, cases[4].second);
  const std::uint64_t before = image_decodes_on_this_thread();
  (void)is_probable_document_for_similarity_skip(touched.string(), default_document_vision_tests(), &store);
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
}

TEST(InspectorDocumentAnswer, ALargeHeifPhotoGivesItsLibraryCopyTheSignatureAndFingerprintOfItsFile) {
  // The inspection's one whole decode also signs and fingerprints the photo; a library copy under
  // another name takes them exactly as the signing and the clone audit work them out from it,
  // the capture time of the copy's own name included, until its bytes are rewritten.
  initialize_image_library();
  TempDir dir;
  const std::string photo = encoded(busy_rgb(1600, 1200), ".heic[Q=90]");
  const fs::path source = dir / "IMG_5001.HEIC";
  write_dated(source, photo);
  const PhotoInspection asked = inspect_photo_single_open(source.string(), false, default_document_vision_tests(), true);
  ASSERT_EQ(asked.document_answer, std::optional<bool>(false));
  ASSERT_EQ(asked.paper_answer, std::optional<bool>(false));
  ASSERT_TRUE(asked.similarity_records.signature.has_value());
  ASSERT_TRUE(asked.similarity_records.fingerprint.has_value());
  // Not asked for answers, or for the answers alone: nothing more is worked out.
  EXPECT_FALSE(inspect_photo_single_open(source.string(), false).similarity_records.signature.has_value());
  const PhotoInspection answers_alone =
      inspect_photo_single_open(source.string(), false, default_document_vision_tests(), true, false);
  EXPECT_EQ(answers_alone.document_answer, asked.document_answer);
  EXPECT_FALSE(answers_alone.similarity_records.signature.has_value());
  EXPECT_FALSE(answers_alone.similarity_records.fingerprint.has_value());

  // The source's name holds no date, the copy's does.
  const fs::path library = dir / "IMG_20190704_101010.HEIC";
  write_dated(library, photo);
  DocumentAnswerStore store;
  store.remember_answer("aa11", ".heic", false, false, asked.similarity_records);
  store.remember_copy("aa11", status_of(library));
  const std::optional<ImageSignature> signed_from_file = compute_image_signature(library.string());
  ASSERT_TRUE(signed_from_file.has_value());
  ASSERT_TRUE(signed_from_file->capture_ts.has_value());
  const std::optional<RecompressionFingerprint> from_file = extract_recompression_fingerprint(library.string());
  ASSERT_TRUE(from_file.has_value());
  const std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_EQ(store.signature_for_file(library.string()), signed_from_file);
  EXPECT_EQ(store.fingerprint_for_file(library.string()), from_file);
  EXPECT_EQ(image_decodes_on_this_thread() - before, 0u);
  // The source itself is no library copy the store knows.
  EXPECT_FALSE(store.signature_for_file(source.string()).has_value());

  write_file(library, photo);
  EXPECT_FALSE(store.signature_for_file(library.string()).has_value());
  EXPECT_FALSE(store.fingerprint_for_file(library.string()).has_value());

  // A page is a document: its answers settle the skip, and nothing else is worked out for it.
  const fs::path page = dir / "IMG_5002.HEIC";
  write_file(page, encoded(vips_from_raster(text_page(1600, 1200, 24)), ".heic[Q=90]"));
  const PhotoInspection doc = inspect_photo_single_open(page.string(), false, default_document_vision_tests(), true);
  EXPECT_EQ(doc.document_answer, std::optional<bool>(true));
  EXPECT_FALSE(doc.similarity_records.signature.has_value());
  EXPECT_FALSE(doc.similarity_records.fingerprint.has_value());
}

TEST(DocumentAnswerStoreTest, AnAnswerReachesOnlyTheUnchangedCopyOfItsBytes) {
  TempDir dir;
  const fs::path lib = dir / "IMG_0001.png";
  const fs::path other = dir / "IMG_0002.png";
  write_file(lib, std::string(3000, 'a'));
  write_file(other, std::string(3000, 'b'));
  DocumentAnswerStore store;
  store.remember_answer("aa11", ".png", true);
  store.remember_copy("aa11", status_of(lib));
  store.remember_answer("bb22", ".png", false);
  store.remember_copy("bb22", status_of(other));
  EXPECT_EQ(store.answer_for_file(lib.string()), std::optional<bool>(true));
  EXPECT_EQ(store.answer_for_file(other.string()), std::optional<bool>(false));
  EXPECT_EQ(store.answer_for_file((dir / "." / "IMG_0001.png").string()), std::optional<bool>(true));
  EXPECT_EQ(store.answer_for_file((dir / "missing.png").string()), std::nullopt);
  EXPECT_EQ(store.answer_count(), 2u);
  EXPECT_EQ(store.copy_count(), 2u);

  // The same inode under another extension: the rules read the extension.
  const fs::path renamed = dir / "IMG_0002.jpg";
  fs::rename(other, renamed);
  EXPECT_EQ(store.answer_for_file(renamed.string()), std::nullopt);

  // Bytes rewritten in place (same size), times touched, the file replaced: no answer.
  const fs::path rewritten = dir / "r.png";
  write_dated(rewritten, std::string(3000, 'r'));
  store.remember_answer("cc33", ".png", true);
  store.remember_copy("cc33", status_of(rewritten));
  EXPECT_EQ(store.answer_for_file(rewritten.string()), std::optional<bool>(true));
  {
    FILE* f = std::fopen(rewritten.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputc('x', f);
    std::fclose(f);
  }
  EXPECT_EQ(store.answer_for_file(rewritten.string()), std::nullopt);

  // The same size rewritten in place and its times put back, as some editors and sync tools do:
  // only the status-change time tells, and no answer reaches it.
  const fs::path kept = dir / "k.png";
  write_dated(kept, std::string(3000, 'k'));
  const struct stat k0 = status_of(kept);
  store.remember_answer("ab12", ".png", true);
  store.remember_copy("ab12", k0);
  EXPECT_EQ(store.answer_for_file(kept.string()), std::optional<bool>(true));
  rewrite_in_place(kept.string(), std::string(3000, 'K'), /*keep_times=*/true);
  const struct stat k1 = status_of(kept);
  ASSERT_EQ(k1.st_mtim.tv_sec, k0.st_mtim.tv_sec);
  ASSERT_EQ(k1.st_mtim.tv_nsec, k0.st_mtim.tv_nsec);
  ASSERT_EQ(k1.st_size, k0.st_size);
  EXPECT_EQ(store.answer_for_file(kept.string()), std::nullopt);

  const fs::path touched = dir / "t.png";
  write_dated(touched, std::string(3000, 't'));
  const struct stat t0 = status_of(touched);
  store.remember_answer("dd44", ".png", true);
  store.remember_copy("dd44", t0);
  struct utimbuf times {};
  times.actime = t0.st_atime;
  times.modtime = t0.st_mtime + 3600;
  ASSERT_EQ(::utime(touched.c_str(), &times), 0);
  EXPECT_EQ(store.answer_for_file(touched.string()), std::nullopt);

  const fs::path replaced = dir / "p.png";
  write_file(replaced, std::string(3000, 'p'));
  store.remember_answer("ee55", ".png", true);
  store.remember_copy("ee55", status_of(replaced));
  write_file(dir / "p.new", std::string(3000, 'q'));
  fs::rename(dir / "p.new", replaced);
  EXPECT_EQ(store.answer_for_file(replaced.string()), std::nullopt);

  // A copy whose bytes have no answer.
  const fs::path unknown = dir / "u.png";
  write_file(unknown, std::string(3000, 'u'));
  store.remember_copy("ff66", status_of(unknown));
  EXPECT_EQ(store.answer_for_file(unknown.string()), std::nullopt);
}

TEST(DocumentAnswerStoreTest, AnAnswerReachesOnlyAFileOfTheExtensionItWasMeasuredUnder) {
  // The copy's status is remembered as it is now, so only the extension tells these apart.
  TempDir dir;
  DocumentAnswerStore store;
  const struct {
    const char* name;
    const char* measured_ext;
    bool answered;
  } cases[] = {
      {"IMG_0010.png", ".png", true},  {"IMG_0011.PNG", ".png", true}, {"IMG_0012.jpg", ".png", false},
      {"IMG_0013.png", ".jpg", false}, {"IMG_0014", ".png", false},    {"IMG_0015.png.jpg", ".png", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    write_file(p, std::string(3000, static_cast<char>('a' + n)));
    const std::string sha = "sha" + std::to_string(n++);
    store.remember_answer(sha, c.measured_ext, true, false);
    store.remember_copy(sha, status_of(p));
    EXPECT_EQ(store.answer_for_file(p.string()).has_value(), c.answered) << c.name;
    EXPECT_EQ(store.answers_for_file(p.string()).has_value(), c.answered) << c.name;
  }
}

TEST(InspectorDocumentAnswer, AnUprightPhotoIsMeasuredInRowsWithoutHoldingItsPicture) {
  // The decode budget's most held, in a process of its own so that no other decode counts: the
  // inspection of an upright RGB camera photo, every answer asked, reserves a fraction of its
  // picture's bytes (the answers equal the whole decode's: the tests above and the verdicts
  // benchmark compare them).
  TempDir dir;
  const fs::path p = dir / "IMG_0002.JPG";
  write_file(p, with_camera_exif(encoded(busy_rgb(3000, 2000), ".jpg[strip]")));
  const std::size_t picture_bytes = std::size_t{3000} * 2000 * 3;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const PhotoInspection r = inspect_photo_single_open(p.string(), false, default_document_vision_tests(), true, true);
        const bool answered = r.hygiene == HygieneVerdict::keep() && r.document_answer.has_value();
        std::_Exit(answered && picture_decode_budget().most_held() < picture_bytes / 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // An interlaced PNG's decoder holds the whole picture before its first row: it is read whole,
  // and reserved as such.
  const fs::path png = dir / "scan.png";
  write_file(png, encoded(busy_rgb(3000, 2000), ".png[interlace]"));
  EXPECT_EXIT(
      {
        (void)inspect_photo_single_open(png.string(), false, default_document_vision_tests(), true, true);
        std::_Exit(picture_decode_budget().most_held() >= picture_bytes ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
