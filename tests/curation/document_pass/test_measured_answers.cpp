// The document pass after the photo ingest of the same run: the library files the ingest measured
// take the detector's answer it worked out, no file of them is tested again, and the moves are the
// ones the detector's own answers give; a file whose bytes changed is tested again.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "curation_fake_host.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "loop_fixture.hpp"

using namespace kestrix;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

class MeasuredAnswersTest : public PhotoLoopTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PhotoLoopTest::SetUp();
    host.offer_staged = GetParam();  // the grouped walk, or the one file after the other
  }

  // A photo whose inspection worked out the detector's answer `is_document`; its times lie a day
  // back, so that any later write moves them whatever the clock's grain.
  std::string measured(const std::string& rel, bool is_document, int hour) {
    const std::string p = photo(rel, may_first(hour));
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    struct utimbuf times {};
    times.actime = times.modtime = st.st_mtime - 86400;
    EXPECT_EQ(::utime(p.c_str(), &times), 0);
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    photos[p].document_answer = is_document;
    photos[p].source_state = st;
    answers[p] = is_document;
    return p;
  }

  // Ingests `sources` with the store, then copies the library aside (the copies are other files,
  // which the store does not know).
  void ingest(const std::vector<std::string>& sources) {
    PhotoIngestParams p = params(sources);
    p.document_answers = &store;
    run_ingest(std::move(p));
    for (const std::string& s : sources) {
      const CatalogRow* row = row_of(s);
      ASSERT_NE(row, nullptr) << s;
      library_of[s] = row->final_dst;
    }
    fs::copy(dst(), aside(), fs::copy_options::recursive);
  }
  fs::path aside() const { return tmp / "aside"; }

  // The document pass over `root`'s collection; the fake detector accepts what the ingest measured
  // as a document (by library name).
  curation::DocumentPassResult documents_pass(FakeCurationHost& h, const fs::path& root,
                                              const DocumentAnswerStore* with) {
    for (const auto& [src, is_doc] : answers) {
      if (is_doc) h.documents.insert(std::string(path_file_name(path_without_trailing_slashes(library_of[src]))));
    }
    curation::CurationPassSettings settings;
    return curation::run_documents_pass(h, (root / "Kestrix Photos").string(), root.string(), settings, with);
  }

  DocumentAnswerStore store;
  std::map<std::string, bool> answers;          // source -> the detector's answer
  std::map<std::string, std::string> library_of;  // source -> its library file
};

}  // namespace

TEST_P(MeasuredAnswersTest, ThePassTestsNoMeasuredFileAndMovesWhatTheDetectorWouldMove) {
  const std::string a = measured("cam/IMG_0001.JPG", false, 9);
  const std::string b = measured("cam/IMG_0002.JPG", true, 10);
  const std::string c = measured("shots/Screenshot_1.png", true, 11);
  const std::string d = measured("cam/IMG_0003.JPG", false, 12);
  ingest({a, b, c, d});
  EXPECT_EQ(store.copy_count(), 4u);
  EXPECT_EQ(store.answer_count(), 4u);

  FakeCurationHost with_store;
  const auto r1 = documents_pass(with_store, dst(), &store);
  EXPECT_TRUE(with_store.detector_calls.empty());

  FakeCurationHost without;
  const auto r2 = documents_pass(without, aside(), nullptr);
  EXPECT_EQ(without.detector_calls.size(), 4u);

  EXPECT_EQ(r1.count, 2);
  EXPECT_EQ(r2.count, 2);
  EXPECT_EQ(files_below(dst() / "Kestrix Documents"), files_below(aside() / "Kestrix Documents"));
  EXPECT_EQ(files_below(dst() / "Kestrix Photos"), files_below(aside() / "Kestrix Photos"));
  EXPECT_EQ(files_below(dst() / "Kestrix Documents").size(), 2u);
  EXPECT_EQ(with_store.transfer_host.manifest.size(), without.transfer_host.manifest.size());
}

TEST_P(MeasuredAnswersTest, AFileChangedAfterItsMeasureIsTestedAgain) {
  const std::string a = measured("cam/IMG_0001.JPG", false, 9);
  const std::string b = measured("cam/IMG_0002.JPG", true, 10);
  const std::string c = measured("cam/IMG_0003.JPG", false, 11);
  // Changed between its inspection and its hashing: its answer belongs to other bytes.
  const std::string e = measured("cam/IMG_0004.JPG", false, 12);
  {
    FILE* f = std::fopen(e.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputc('Z', f);
    std::fclose(f);
  }
  // Not measured at all (a JPEG the rules decoded whole).
  const std::string u = photo("cam/IMG_0005.JPG", may_first(13));
  ingest({a, b, c, e, u});
  EXPECT_EQ(store.copy_count(), 3u);

  // In the library, one file's bytes are rewritten in place (its size kept) and another's
  // replaced by a new file under its name.
  const std::string rewritten = library_of[a];
  {
    FILE* f = std::fopen(rewritten.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputc('Q', f);
    std::fclose(f);
  }
  const std::string replaced = library_of[c];
  const std::string bytes = "other bytes" + std::string(1600, 'o');
  put(replaced + ".new", bytes);
  fs::rename(replaced + ".new", replaced);

  FakeCurationHost h;
  documents_pass(h, dst(), &store);
  std::vector<std::string> tested = h.detector_calls;
  std::sort(tested.begin(), tested.end());
  std::vector<std::string> expected = {std::string(path_file_name(path_without_trailing_slashes(library_of[a]))),
                                       std::string(path_file_name(path_without_trailing_slashes(library_of[c]))),
                                       std::string(path_file_name(path_without_trailing_slashes(library_of[e]))),
                                       std::string(path_file_name(path_without_trailing_slashes(library_of[u])))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tested, expected);
  // The unchanged measured document moved on its stored answer.
  EXPECT_EQ(files_below(dst() / "Kestrix Documents").size(), 1u);
}

TEST_P(MeasuredAnswersTest, TheSimilarityRecordsOfAMeasuredPhotoReachItsLibraryCopy) {
  const std::string a = measured("cam/IMG_0001.HEIC", false, 9);
  photos[a].paper_answer = false;
  ImageSignature sig;
  sig.hash = "0f0f";
  sig.w = 4;
  sig.h = 3;
  RecompressionFingerprint fp;
  fp.dhash = "f0f0";
  fp.file_size = 1234;
  photos[a].similarity_records = KnownSimilarityRecords{sig, fp};
  ingest({a});
  const std::string lib = library_of[a];
  const std::optional<ImageSignature> got_sig = store.signature_for_file(lib);
  ASSERT_TRUE(got_sig.has_value());
  EXPECT_EQ(got_sig->path, lib);
  EXPECT_EQ(got_sig->hash, "0f0f");
  const std::optional<RecompressionFingerprint> got_fp = store.fingerprint_for_file(lib);
  ASSERT_TRUE(got_fp.has_value());
  EXPECT_EQ(got_fp->path, lib);
  EXPECT_EQ(got_fp->dhash, "f0f0");
}

TEST_P(MeasuredAnswersTest, AFileToDecodeIsTestedAheadOfARunOfAnsweredFiles) {
  // Twelve measured documents, then a photo the ingest did not measure. The tests ahead of the
  // walk count only the files that decode, so the photo's test is under way before the walk
  // moves the first document; were the answered files counted, it would wait for eight moves.
  std::vector<std::string> sources;
  for (int i = 0; i < 12; ++i) {
    sources.push_back(measured("cam/IMG_" + std::to_string(1001 + i) + ".JPG", true, 8 + i));
  }
  const std::string u = photo("cam/IMG_2000.JPG", may_first(21));
  sources.push_back(u);
  ingest(sources);

  // One detector thread, so four tests ahead; the first move waits for the photo's test to begin
  // (an event, not a time: with the tests counted by file it would not come before that move).
  struct WaitingHost : FakeCurationHost {
    bool is_document_or_screenshot(const std::string& path) override {
      {
        std::lock_guard lock(m);
        tested = true;
      }
      cv.notify_all();
      return FakeCurationHost::is_document_or_screenshot(path);
    }
    TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                      bool dry_run) override {
      std::unique_lock lock(m);
      if (!first_move_done && !cv.wait_for(lock, std::chrono::minutes(2), [this] { return tested; })) {
        ++moves_before_the_test;
      }
      first_move_done = true;
      lock.unlock();
      return FakeCurationHost::safe_transfer_file(src, dst, copy_only, dry_run);
    }
    std::mutex m;
    std::condition_variable cv;
    bool tested = false;
    bool first_move_done = false;
    int moves_before_the_test = 0;
  } h;
  documents_pass(h, dst(), &store);
  EXPECT_EQ(h.detector_calls,
            std::vector<std::string>{std::string(path_file_name(path_without_trailing_slashes(library_of[u])))});
  EXPECT_EQ(h.moves_before_the_test, 0);
  EXPECT_EQ(files_below(dst() / "Kestrix Documents").size(), 12u);
}

TEST_P(MeasuredAnswersTest, PicturesSetAsideKeepTheirAnswersForTheSimilarityPass) {
  // A low-resolution picture goes to its quarantine folder and a messenger picture to the
  // messengers' folder; the similarity pass signs both, so their copies are known too.
  const std::string low = measured("dl/photo_001.jpg", false, 9);
  photos[low].hygiene = HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
  photos[low].paper_answer = false;
  const std::string chat = measured("WhatsApp/Media/WhatsApp Images/IMG-20240501-WA0001.jpg", false, 10);
  photos[chat].paper_answer = true;
  PhotoIngestParams p = params({low, chat});
  p.document_answers = &store;
  run_ingest(std::move(p));
  EXPECT_EQ(store.copy_count(), 2u);
  for (const auto& [src, paper] : {std::pair{low, false}, std::pair{chat, true}}) {
    const CatalogRow* row = row_of(src);
    ASSERT_NE(row, nullptr) << src;
    EXPECT_EQ(row->final_dst.find("Kestrix Photos"), std::string::npos) << row->final_dst;
    const std::optional<KnownPictureAnswers> known = store.answers_for_file(row->final_dst);
    ASSERT_TRUE(known.has_value()) << row->final_dst;
    EXPECT_FALSE(known->is_document);
    EXPECT_EQ(known->paper_with_ink, std::optional<bool>(paper)) << row->final_dst;
  }
}

TEST_P(MeasuredAnswersTest, ADryRunRecordsNothing) {
  const std::string a = measured("cam/IMG_0001.JPG", true, 9);
  PhotoIngestParams p = params({a}, 0, false, true);
  p.document_answers = &store;
  run_ingest(std::move(p));
  EXPECT_EQ(store.copy_count(), 0u);
  EXPECT_EQ(store.answer_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Walks, MeasuredAnswersTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Grouped" : "OneByOne"; });
