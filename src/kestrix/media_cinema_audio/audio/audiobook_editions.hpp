#pragma once
// Audiobook editions: one edition is one file or the files of one folder that make up a book.
// The record travels with the duplicate-edition clusters to the review, the decisions, the audio
// catalog and the pending-clusters cache, so its ten keys are fixed in name, type and order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

namespace kestrix {

// One audio file as the edition builder takes it.
struct AudiobookFileRow {
  std::string path;      // display form
  AudioProbeInfo info;   // the file's probe record
  std::int64_t size = 0;  // bytes; 0 when the size could not be read
};

struct AudiobookEdition {
  std::string rep_path;             // the first entry of `files`
  std::vector<std::string> files;   // ordered by lower-cased file name
  std::int64_t file_count = 1;
  double total_duration = 0.0;      // seconds
  std::int64_t total_bytes = 0;
  std::int64_t avg_kbps = 0;        // kilobits (1000 bits) per second
  std::vector<std::string> formats;  // distinct upper-case extensions without the dot, ascending
  std::string author;
  std::string book;
  std::string folder;

  // The record as a JSON object with the ten keys in their order.
  JsonValue to_json() const;
  // The record a JSON object describes; a missing key keeps its default (file_count 1). Throws
  // InvalidArgumentError for a value of the wrong kind.
  static AudiobookEdition from_json(const JsonValue& object);
};

bool operator==(const AudiobookEdition& a, const AudiobookEdition& b);

// Makes the edition of `file_rows` (not empty) from the folder `folder_p`. A non-empty
// `force_book_title` is the book label whatever the tags say.
AudiobookEdition _build_edition_dict(const std::string& folder_p, const std::vector<AudiobookFileRow>& file_rows,
                                     const std::string& force_book_title = "");

// The ranking key of an edition, compared part by part, the greater ranking better: bit-rate
// bucket (avg_kbps / 16, rounded down), M4B flag, total bytes, multi-file flag.
using AudiobookEditionScore = std::array<std::int64_t, 4>;
AudiobookEditionScore _score_audiobook_edition(const AudiobookEdition& ed);

}  // namespace kestrix
