#pragma once
// A HEIF photo this run's photo ingest measured, for the later passes that take what it measured:
// its bytes, and the run's store holding its similarity records as the ingest's inspection keeps
// them for a photo that is no document (measured on a source whose name holds no date).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>

#include "picture/image_fixtures.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

struct MeasuredHeif {
  std::string bytes;
  std::shared_ptr<DocumentAnswerStore> store = std::make_shared<DocumentAnswerStore>();

  // Writes a library copy of the photo at `path`, committed there as far as the store knows. Its
  // times lie a day back, so that any later write moves them whatever the clock's grain.
  std::string commit_copy(const std::filesystem::path& path) const {
    write_file(path, bytes);
    struct stat committed {};
    EXPECT_EQ(::stat(path.c_str(), &committed), 0) << path;
    struct utimbuf times {};
    times.actime = times.modtime = committed.st_mtime - 86400;
    EXPECT_EQ(::utime(path.c_str(), &times), 0) << path;
    EXPECT_EQ(::stat(path.c_str(), &committed), 0) << path;
    store->remember_copy("aa11", committed);
    return path.string();
  }
};

inline MeasuredHeif measured_heif(const std::filesystem::path& dir) {
  initialize_image_library();
  MeasuredHeif m;
  m.bytes = encoded(busy_rgb(1600, 1200), ".heic[Q=90]");
  const std::filesystem::path source = dir / "IMG_5001.HEIC";
  write_file(source, m.bytes);
  KnownSimilarityRecords records{image_signature_of_contents(source.string()),
                                 measure_recompression_fingerprint(source.string())};
  EXPECT_TRUE(records.signature.has_value());
  EXPECT_TRUE(records.fingerprint.has_value());
  m.store->remember_answer("aa11", ".heic", false, false, std::move(records));
  return m;
}

}  // namespace kestrix::test
