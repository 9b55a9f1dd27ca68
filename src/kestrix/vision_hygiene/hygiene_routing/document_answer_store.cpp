#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"

namespace kestrix {

namespace {

std::pair<std::uint64_t, std::uint64_t> file_key(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void DocumentAnswerStore::remember_answer(const std::string& sha256, std::string_view ext_low, bool is_document,
                                          std::optional<bool> paper_with_ink, KnownSimilarityRecords records) {
  if (sha256.empty()) return;
  std::lock_guard guard(mutex_);
  answers_.insert_or_assign(
      sha256, Answer{std::string(ext_low), KnownPictureAnswers{is_document, paper_with_ink}, std::move(records)});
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

bool DocumentAnswerStore::read_answer(const std::string& path, const std::function<void(const Answer&)>& read) const {
  struct stat now {};
  if (::stat(win_extended_path(path).c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
  const std::string ext_low = file_extension(path);
  std::lock_guard guard(mutex_);
  const auto copy = copies_.find(file_key(now));
  if (copy == copies_.end() || !same_file_state(copy->second.committed, now)) return false;
  const auto answer = answers_.find(copy->second.sha256);
  if (answer == answers_.end() || answer->second.ext_low != ext_low) return false;
  read(answer->second);
  return true;
}

std::optional<KnownPictureAnswers> DocumentAnswerStore::answers_for_file(const std::string& path) const {
  std::optional<KnownPictureAnswers> out;
  read_answer(path, [&out](const Answer& a) { out = a.known; });
  return out;
}

std::optional<ImageSignature> DocumentAnswerStore::signature_for_file(const std::string& path) const {
  std::optional<ImageSignature> out;
  read_answer(path, [&out](const Answer& a) { out = a.records.signature; });
  if (!out) return std::nullopt;
  return signature_at_path(std::move(*out), path);
}

std::optional<RecompressionFingerprint> DocumentAnswerStore::fingerprint_for_file(const std::string& path) const {
  std::optional<RecompressionFingerprint> out;
  read_answer(path, [&out](const Answer& a) { out = a.records.fingerprint; });
  if (out) out->path = path;
  return out;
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
