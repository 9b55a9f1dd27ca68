#pragma once
// The document detector's answers that one run has already worked out, so that its document
// pass does not decode again a picture the photo ingest measured, and with them the answer of the
// similarity pass's paper-and-ink test on the same picture, so that its clustering does not
// either. An answer is kept by the SHA-256 of the bytes it was measured on, with the extension of
// the file it was read from (the rules read the extension). The library copy the ingest committed
// is tied to those bytes with its status as it was right after the commit; a library file whose
// status differs now (its bytes rewritten, the file replaced, its times touched) finds no answer
// and is decoded as before. One small record a photo; the store is kept for one run. Safe on many
// threads at once.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrix {

// What is known of one picture.
struct KnownPictureAnswers {
  bool is_document = false;
  // The paper-and-ink test of the similarity pass, where it ran to an answer.
  std::optional<bool> paper_with_ink;
};

class DocumentAnswerStore {
 public:
  // The detector's answer for the bytes whose SHA-256 (lower-case hex) is `sha256`, read from a
  // file with the extension `ext_low` (as file_extension gives it), and the paper-and-ink test's
  // where it is known.
  void remember_answer(const std::string& sha256, std::string_view ext_low, bool is_document,
                       std::optional<bool> paper_with_ink = std::nullopt);
  // A library file holds the bytes of `sha256`; `committed` is its status right after they were
  // committed there (which file it is, its size and times).
  void remember_copy(const std::string& sha256, const struct stat& committed);

  // The answer for the library file at `path` (display form), when its copy was remembered, its
  // status now is the one remembered, and an answer is known for its bytes and its extension.
  std::optional<bool> answer_for_file(const std::string& path) const;
  // The same, with the paper-and-ink answer beside the detector's.
  std::optional<KnownPictureAnswers> answers_for_file(const std::string& path) const;

  std::size_t answer_count() const;
  std::size_t copy_count() const;

 private:
  struct Answer {
    std::string ext_low;
    KnownPictureAnswers known;
  };
  struct Copy {
    std::string sha256;
    struct stat committed {};
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Answer> answers_;
  // By (device, inode) of the committed file: the status says which file it is, whatever path
  // form the document pass spells it in.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Copy> copies_;
};

}  // namespace kestrix
