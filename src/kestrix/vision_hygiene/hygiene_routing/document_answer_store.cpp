#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/io_atomic/verified_copy.hpp"

namespace kestrix {

namespace {

std::pair<std::uint64_t, std::uint64_t> file_key(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void DocumentAnswerStore::remember_answer(const std::string& sha256, std::string_view ext_low, bool is_document,
                                          std::optional<bool> paper_with_ink) {
  if (sha256.empty()) return;
  std::lock_guard guard(mutex_);
  answers_.insert_or_assign(sha256, Answer{std::string(ext_low), KnownPictureAnswers{is_document, paper_with_ink}});
}

void DocumentAnswerStore::remember_copy(const std::string& sha256, const struct stat& committed) {
  if (sha256.empty() || !S_ISREG(committed.st_mode)) return;
  std::lock_guard guard(mutex_);
  copies_.insert_or_assign(file_key(committed), Copy{sha256, committed});
}

std::optional<bool> DocumentAnswerStore::answer_for_file(const std::string& path) const {
  const std::optional<KnownPictureAnswers> known = answers_for_file(path);
  if (!known) return std::nullopt;
  return known->is_document;
}

std::optional<KnownPictureAnswers> DocumentAnswerStore::answers_for_file(const std::string& path) const {
  struct stat now {};
  if (::stat(win_extended_path(path).c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return std::nullopt;
  const std::string ext_low = file_extension(path);
  std::lock_guard guard(mutex_);
  const auto copy = copies_.find(file_key(now));
  if (copy == copies_.end() || !same_file_state(copy->second.committed, now)) return std::nullopt;
  const auto answer = answers_.find(copy->second.sha256);
  if (answer == answers_.end() || answer->second.ext_low != ext_low) return std::nullopt;
  return answer->second.known;
}

std::size_t DocumentAnswerStore::answer_count() const {
  std::lock_guard guard(mutex_);
  return answers_.size();
}

std::size_t DocumentAnswerStore::copy_count() const {
  std::lock_guard guard(mutex_);
  return copies_.size();
}

}  // namespace kestrix
