// The similarity-skip document test: routed folders and document words from the path alone, the
// detector, then its own paper-and-ink test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "vision_hygiene/hygiene_routing/document_fixtures.hpp"

using namespace kestrix;
using namespace kestrix::test;

namespace {

// What a test captured without the tool-path lines, which the first use of the external tools
// in a process may write.
std::string without_tool_lines(const std::string& captured) {
  std::string out;
  std::size_t at = 0;
  // Each kept line keeps its newline, so callers can still count lines in the result. Moving `end`
  // past the newline makes the loop advance even on an empty line, and a last line without a
  // newline ends at the text's size. For example, "[TOOL PATH WARNING] x\nabc\n" becomes "abc\n".
  while (at < captured.size()) {
    std::size_t end = captured.find('\n', at);
    end = end == std::string::npos ? captured.size() : end + 1;
    const std::string line = captured.substr(at, end - at);
    if (line.rfind("[TOOL PATH WARNING]", 0) != 0) out += line;
    at = end;
  }
  return out;
}

struct CountingVision {
  bool sky = false;
  bool face = false;
  std::shared_ptr<std::atomic<int>> face_calls = std::make_shared<std::atomic<int>>(0);
  DocumentVisionTests tests() const {
    // The function shares ownership of the counter, so calls made through any copy of it reach the
    // count the test reads, and the counter outlives this object if the function does.
    auto f = face_calls;
    const bool s = sky, fa = face;
    // The order of the three functions matters, since they fill the members by position: sky,
    // face, then the test on the EXIF record, which answers false here.
    return {[s](PictureReductions&) { return s; }, [f, fa](PictureReductions&) { ++*f; return fa; },
            [](const ExifRecord&) { return false; }};
  }
};

}  // namespace

// A marker counts when it is a whole folder name, in any letter case and with either kind of
// slash. "Kestrix Documents Old" is a longer name and does not match, and a marker in the file's
// own name, as in "Kestrix Documents.jpg", does not count either.
TEST(SimilaritySkipPathTest, RoutedFolderMarkers) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"/lib/Kestrix Documents/2020/a.jpg", true},
      {"D:\\Library\\KESTRIX DOCUMENTS\\a.jpg", true},
      {"\\\\?\\C:\\x\\kestrix documents\\a.jpg", true},
      {"/lib/Kestrix Quarantine/Phase1_Hygiene/a.jpg", true},
      {"C:\\Exact_Duplicates\\a.jpg", true},
      {"/above/similarity_DISCARDS/lib/a.jpg", true},
      {"/photos/Kestrix Documents.jpg", false},
      {"/photos/Kestrix Documents Old/a.jpg", false},
      {"/photos/exact_duplicates.jpg", false},
      {"/photos/a.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_routed_folder_marker(c.path), c.expected) << c.path;
}

// None of these files exists, and opening one would write I/O lines, so the empty error text is
// the proof that the path alone decided. The third path has no routed folder: the word in its stem
// answers.
TEST(SimilaritySkipPathTest, MarkedPathsAnswerTrueWithoutOpeningTheFile) {
  CaptureStderr err;
  EXPECT_TRUE(is_probable_document_for_similarity_skip("/nowhere/Kestrix Documents/missing.jpg"));
  EXPECT_TRUE(is_probable_document_for_similarity_skip("C:\\Lib\\PHASE1_HYGIENE\\missing.jpg"));
  EXPECT_TRUE(is_probable_document_for_similarity_skip("/nowhere/Scan_001.jpg"));
  EXPECT_EQ(without_tool_lines(err.text()), "");
}

// Just the last suffix is removed, and both slashes separate folders. "photo.scan" loses ".scan"
// as its suffix, while a name that starts with its one dot or consists of dots is returned whole.
TEST(SimilaritySkipPathTest, Stems) {
  EXPECT_EQ(similarity_skip_stem("/a/photo.scan.jpg"), "photo.scan");
  EXPECT_EQ(similarity_skip_stem("C:\\a\\photo.scan"), "photo");
  EXPECT_EQ(similarity_skip_stem("/a/.hidden"), ".hidden");
  EXPECT_EQ(similarity_skip_stem("..."), "...");
  EXPECT_EQ(similarity_skip_stem("noext"), "noext");
}

// A document word must stand by itself in the stem. Underscores, hyphens, spaces and digits may
// border it, as in "Scan_001" and "receipt2", but further letters may not, so "mydoc" and "docs"
// fail.
TEST(SimilaritySkipPathTest, DocumentWords) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"Scan_001.jpg", true},       {"IMG receipt2.jpg", true},       {"doc.jpg", true},
      {"Nota Fiscal 12.jpg", true}, {"notafiscal.png", true},          {"Screenshot_2020-01-01.png", true},
      {"documento-final.jpg", true}, {"RECIBO.JPG", true},             {"photo.scan.jpg", true},
      {"nota_fiscal.jpg", true},    {"x-CamScanner 01.jpg", true},     {"scanner.jpg", false},
      {"mydoc.jpg", false},         {"documentos.jpg", false},         {"docs.jpg", false},
      {"photo.scan", false},        {"Kestrix Documents.jpg", false},  {"IMG_1234.jpg", false},
  };
  for (const auto& c : cases) {
    // The suffix is removed before the search. That is why "photo.scan.jpg" matches through
    // "photo.scan", while "photo.scan" is reduced to "photo" and does not.
    EXPECT_EQ(DOC_SIM_FILENAME_RE().search(similarity_skip_stem(std::string("/photos/") + c.name)), c.expected)
        << c.name;
  }
}

// A paper pixel is bright and nearly colourless: grey 139 is the first grey to pass. Saturation is
// the spread over the largest channel, so (200, 180, 160) gives 40 / 200 = 0.2 and passes, and
// (200, 170, 150) gives 50 / 200 = 0.25 and fails. Black, whose largest channel is 0, has to
// answer false without a division by zero.
TEST(SimilaritySkipPixelTest, PaperPixelsAndRatio) {
  EXPECT_FALSE(is_similarity_paper_pixel(138, 138, 138));
  EXPECT_TRUE(is_similarity_paper_pixel(139, 139, 139));
  EXPECT_FALSE(is_similarity_paper_pixel(0, 0, 0));
  EXPECT_TRUE(is_similarity_paper_pixel(200, 180, 160));   // saturation 0.2
  EXPECT_FALSE(is_similarity_paper_pixel(200, 170, 150));  // saturation 0.25
  EXPECT_TRUE(similarity_paper_ratio_passes(0.44));
  EXPECT_FALSE(similarity_paper_ratio_passes(0.4399));
  // 1803 of 4096 paper pixels is the least share at or above 0.44.
  for (const int paper : {1802, 1803}) {
    RgbaImage img = RgbaImage::filled(64, 64, 3, 20);
    // Three bytes a pixel, so this turns exactly the first `paper` pixels to grey 240 and leaves
    // the rest at 20, far below the paper limit. 1802 / 4096 is about 0.43994 and 1803 / 4096
    // about 0.44019.
    std::fill_n(img.rgba.begin(), 3 * paper, std::uint8_t{240});
    EXPECT_EQ(similarity_paper_ratio_passes(similarity_paper_ratio(img)), paper == 1803) << paper;
  }
}

// Ink is measured against the second picture and the two limits differ by direction. At least 14
// darker counts, so 100 on 114 is ink and 100 on 113 is not; at least 20 brighter counts, so 120
// on 100 is ink and 119 on 100 is not.
TEST(SimilaritySkipPixelTest, InkThresholds) {
  const struct {
    int p, b;
    bool ink;
  } cases[] = {{100, 113, false}, {100, 114, true}, {119, 100, false}, {120, 100, true}};
  for (const auto& c : cases) {
    const InkCounts ink = count_ink_pixels(RgbaImage::filled(1, 1, 1, static_cast<std::uint8_t>(c.p)),
                                           RgbaImage::filled(1, 1, 1, static_cast<std::uint8_t>(c.b)), 14, 20);
    EXPECT_EQ(ink.total, c.ink ? 1 : 0) << c.p << " on " << c.b;
  }
  EXPECT_EQ(count_transitions({0, 5, 9}, 5), 1);
}

// Both density bounds, 0.015 and 0.42, are inclusive, and 12 transitions are the least that pass.
// The rows just outside the density range have 30 transitions, so density alone can refuse them.
TEST(SimilaritySkipPixelTest, DensityAndTransitions) {
  const struct {
    double density;
    int transitions;
    bool expected;
  } cases[] = {{0.015, 12, true}, {0.42, 12, true}, {0.0149, 30, false}, {0.4201, 30, false}, {0.2, 11, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(similarity_ink_decision(c.density, c.transitions), c.expected) << c.density << " " << c.transitions;
  }
}

// The step number tells which test of the cascade gave the answer, so a false for the wrong reason
// is caught. Step 13 can end either way, which is why the page and the blank sheet check the
// answer as well.
TEST(SimilaritySkipPixelTest, PicturesThroughTheCascade) {
  CountingVision none;
  const SimilaritySkipPixelResult page = similarity_skip_pixel_test(text_page(420, 594, 12), none.tests());
  EXPECT_TRUE(page.answer);
  EXPECT_EQ(page.step, 13);
  // An evenly grey 245 sheet is all paper and passes the earlier steps, but it carries no ink for
  // the last one.
  const SimilaritySkipPixelResult blank = similarity_skip_pixel_test(uniform_rgb(300, 400, grey_rgb(245)), none.tests());
  EXPECT_FALSE(blank.answer);
  EXPECT_EQ(blank.step, 13);
  EXPECT_EQ(similarity_skip_pixel_test(colour_photo(300, 200), none.tests()).step, 7);
  // 119 pixels on the short side stops at step 3 and 120 gets past it, so 120 is the least
  // accepted side.
  EXPECT_EQ(similarity_skip_pixel_test(text_page(119, 300, 12), none.tests()).step, 3);
  EXPECT_NE(similarity_skip_pixel_test(text_page(120, 300, 12), none.tests()).step, 3);

  CountingVision sky;
  sky.sky = true;
  const SimilaritySkipPixelResult under_sky = similarity_skip_pixel_test(text_page(420, 594, 12), sky.tests());
  EXPECT_FALSE(under_sky.answer);
  EXPECT_EQ(under_sky.step, 5);
  // Sky and face share step 5, and the sky is asked first: once it says yes, the face test is not
  // run.
  EXPECT_EQ(*sky.face_calls, 0);
  CountingVision face;
  face.face = true;
  EXPECT_EQ(similarity_skip_pixel_test(text_page(420, 594, 12), face.tests()).step, 5);
  // With no sky the face test is reached, and it is run a single time.
  EXPECT_EQ(*face.face_calls, 1);
}

class SimilaritySkipFiles : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SimilaritySkipFiles, PhotosAndPages) {
  const auto photo = dir / "holiday.jpg";
  write_picture(photo, colour_photo(300, 200));
  // The name holds no document word and the folder is not a routed one, so the page can be
  // recognised by its pixels alone.
  const auto page = dir / "IMG_0001.png";
  write_picture(page, text_page(420, 594, 12));
  CaptureStderr err;
  EXPECT_FALSE(is_probable_document_for_similarity_skip(photo.string()));
  EXPECT_TRUE(is_probable_document_for_similarity_skip(page.string()));
  // Readable pictures are judged silently, whichever way the answer goes.
  EXPECT_EQ(without_tool_lines(err.text()), "");
}

TEST_F(SimilaritySkipFiles, TheDetectorAndThePaperTestShareOneDecode) {
  const auto photo = dir / "holiday.jpg";
  write_picture(photo, colour_photo(300, 200));
  // Taken after the picture is written, and compared as a difference because the counter belongs
  // to the thread.
  const std::uint64_t before = image_decodes_on_this_thread();
  EXPECT_FALSE(is_probable_document_for_similarity_skip(photo.string()));
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
  // Both ask for a face in the same picture: the face test runs once.
  CountingVision vision;
  EXPECT_FALSE(is_probable_document_for_similarity_skip(photo.string(), vision.tests()));
  EXPECT_EQ(*vision.face_calls, 1);
}

TEST_F(SimilaritySkipFiles, TheSkipAndTheSignatureShareOneDecode) {
  // The answers of the skip and of the signature, each worked out from the path on its own, from
  // one decode of the file; a skipped picture is not signed.
  const auto photo = dir / "holiday.jpg";
  const auto page = dir / "IMG_0002.png";
  write_picture(photo, colour_photo(300, 200));
  write_picture(page, text_page(420, 594, 12));
  for (const auto& file : {photo, page}) {
    const bool skip = is_probable_document_for_similarity_skip(file.string());
    EXPECT_EQ(skip, file == page) << file;
    // The signature is worked out for the page too, although the combined call will skip it. The
    // assertion below then proves that the page can be signed, so an empty signature in the
    // combined result is due to the skip and not to a failure.
    const std::optional<ImageSignature> signature = compute_image_signature(file.string());
    ASSERT_TRUE(signature) << file;
    // The two separate calls above read the file themselves, so the count starts after them.
    const std::uint64_t before = image_decodes_on_this_thread();
    const SimilaritySkipAndSignature both = similarity_skip_and_signature(file.string(), default_document_vision_tests());
    EXPECT_EQ(image_decodes_on_this_thread() - before, 1u) << file;
    EXPECT_EQ(both.skip, skip) << file;
    // For the photo both signatures must be equal; for the page the combined call must hold none.
    EXPECT_EQ(both.signature, skip ? std::nullopt : signature) << file;
  }
  // A file that cannot be decoded: the skip's two lines, then the signature's own.
  write_file(dir / "notes.jpg", "not a picture");
  CaptureStderr err;
  const SimilaritySkipAndSignature broken = similarity_skip_and_signature((dir / "notes.jpg").string(), default_document_vision_tests());
  EXPECT_FALSE(broken.skip);
  // A failed read gives false for the skip, so the signature is still attempted, and it ends empty
  // with a line of its own.
  EXPECT_FALSE(broken.signature);
  const std::string text = without_tool_lines(err.text());
  EXPECT_EQ(text.rfind("[DOCUMENT SCAN I/O ERROR] Cannot inspect 'notes.jpg': ", 0), 0u) << text;
  // The leading newline in the searched text makes sure the message starts a line; the count of
  // three newlines below rules out any further output.
  EXPECT_NE(text.find("\n[DOC CHECK I/O WARNING] 'notes.jpg': "), std::string::npos) << text;
  EXPECT_NE(text.find("\n[LSH SIG I/O ERROR] Cannot read image 'notes.jpg': "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST_F(SimilaritySkipFiles, UnreadableFilesGiveTheIoWarning) {
  write_file(dir / "notes.jpg", "not a picture");
  // One file exists but is no picture, the other does not exist; both failures must be reported in
  // the same form.
  for (const std::string name : {"notes.jpg", "gone.jpg"}) {
    // A new capture in each round keeps one file's messages out of the other's checks.
    CaptureStderr err;
    EXPECT_FALSE(is_probable_document_for_similarity_skip((dir / name).string()));
    const std::string text = without_tool_lines(err.text());
    // The detector reports its own failure first, then the paper test.
    const std::size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.rfind("[DOCUMENT SCAN I/O ERROR] Cannot inspect '" + name + "': ", 0), 0u) << text;
    // The search starts at the second line and must succeed right there, so nothing may stand
    // between the two messages.
    EXPECT_EQ(text.find("[DOC CHECK I/O WARNING] '" + name + "': ", second), second) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // Messages name the file without its folder, so the temporary directory must not appear in
    // them.
    EXPECT_EQ(text.find(dir.str()), std::string::npos) << text;
  }
}

TEST_F(SimilaritySkipFiles, OtherFailuresGiveTheWarning) {
  const auto photo = dir / "holiday.jpg";
  write_picture(photo, colour_photo(300, 200));
  DocumentVisionTests failing = default_document_vision_tests();
  // Just the face test is replaced, and it throws something that is not an I/O error, which leads
  // to the WARNING forms of both messages.
  failing.human_face = [](PictureReductions&) -> bool { throw std::runtime_error("no faces today"); };
  CaptureStderr err;
  // The exception does not reach the caller. The detector reports it and the paper test still goes
  // on, meets the failure too and reports it in its own line; the answer is false.
  EXPECT_FALSE(is_probable_document_for_similarity_skip(photo.string(), failing));
  // The whole text can be compared here because the exception's message is the test's own and not
  // the system's.
  EXPECT_EQ(without_tool_lines(err.text()),
            "[DOCUMENT SCAN WARNING] Unexpected error on 'holiday.jpg': no faces today\n"
            "[DOC CHECK WARNING] 'holiday.jpg': no faces today\n");
}
