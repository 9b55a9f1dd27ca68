#pragma once
// The document detector's answers that one run has already worked out, so that its document
// pass does not decode again a picture the photo ingest measured, and with them the answer of the
// similarity pass's paper-and-ink test on the same picture, so that its clustering does not
// either. The same whole decode also gives the similarity signature and the clone fingerprint of
// the picture, kept beside its answers so that neither the signing nor the clone audit decodes it
// again. An answer is kept by the SHA-256 of the bytes it was measured on, with the extension of
// the file it was read from (the rules read the extension). The library copy the ingest committed
// is tied to those bytes with its status as it was right after the commit; a library file whose
// status differs now (its bytes rewritten, the file replaced, its times touched) finds no answer
// and is decoded as before. One small record a photo (some 4 KB more with a fingerprint); the store is kept for one run. Safe on many
// threads at once.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

namespace kestrix {

// What is known of one picture.
struct KnownPictureAnswers {
  bool is_document = false;
  // The paper-and-ink test of the similarity pass, where it ran to an answer.
  std::optional<bool> paper_with_ink;
};

// What the similarity pass and its clone audit take of a picture, measured on its bytes under the
// name and path they were read from (a library copy has its own: see the lookups below).
struct KnownSimilarityRecords {
  // As image_signature_of_contents gives it: no path, no capture time from the name.
  std::optional<ImageSignature> signature;
  // As extract_recompression_fingerprint gives it.
  std::optional<RecompressionFingerprint> fingerprint;
};

class DocumentAnswerStore {
 public:
  // `keeps_similarity_records`: whether the run's similarity pass follows, so that the ingest
  // works out the records it takes.
  explicit DocumentAnswerStore(bool keeps_similarity_records = true)
      : keeps_similarity_records_(keeps_similarity_records) {}
  bool keeps_similarity_records() const { return keeps_similarity_records_; }

  // The detector's answer for the bytes whose SHA-256 (lower-case hex) is `sha256`, read from a
  // file with the extension `ext_low` (as file_extension gives it), and the paper-and-ink test's
  // where it is known.
  void remember_answer(const std::string& sha256, std::string_view ext_low, bool is_document,
                       std::optional<bool> paper_with_ink = std::nullopt, KnownSimilarityRecords records = {});
  // A library file holds the bytes of `sha256`; `committed` is its status right after they were
  // committed there (which file it is, its size and times).
  void remember_copy(const std::string& sha256, const struct stat& committed);

  // The answer for the library file at `path` (display form), when its copy was remembered, its
  // status now is the one remembered, and an answer is known for its bytes and its extension.
  std::optional<bool> answer_for_file(const std::string& path) const;
  // The same, with the paper-and-ink answer beside the detector's.
  std::optional<KnownPictureAnswers> answers_for_file(const std::string& path) const;
  // For the same file, where its bytes' records are known: the signature compute_image_signature
  // gives for `path` (that path, and the capture time of its own file name where the EXIF gives
  // none), and the fingerprint extract_recompression_fingerprint gives for it (that path).
  std::optional<ImageSignature> signature_for_file(const std::string& path) const;
  std::optional<RecompressionFingerprint> fingerprint_for_file(const std::string& path) const;

  std::size_t answer_count() const;
  std::size_t copy_count() const;

 private:
  struct Answer {
    std::string ext_low;
    KnownPictureAnswers known;
    KnownSimilarityRecords records;
  };
  struct Copy {
    std::string sha256;
    struct stat committed {};
  };
  // Calls `read` with the answer for the library file at `path`, under the lock; false when
  // there is none.
  bool read_answer(const std::string& path, const std::function<void(const Answer&)>& read) const;

  const bool keeps_similarity_records_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Answer> answers_;
  // By (device, inode) of the committed file: the status says which file it is, whatever path
  // form the document pass spells it in.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Copy> copies_;
};

}  // namespace kestrix
