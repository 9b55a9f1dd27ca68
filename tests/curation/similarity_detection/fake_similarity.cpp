/*
 * Builds a SimilarityServices whose answers come from lookup tables, so a test steers detection by
 * filling maps and sets. All lambdas except audiobook_editions, which runs the real detector, hold
 * a shared pointer to the same ServiceTables. The tables therefore live as long as the services
 * do, and an entry changed later shows up in later calls.
 */
#include "fake_similarity.hpp"

#include <stdexcept>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::test {

namespace {

// Folders are dropped: "/x/a.jpg" and "/y/a.jpg" both look up "a.jpg" and share one entry.
std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A name in both sets raises OSError, because that set is tested first. Only the signature, video
// probe and audio probe services call this.
void maybe_throw(const ServiceTables& t, const std::string& name) {
  if (t.throwing_io.count(name) != 0) throw OSError(5, "Input/output error");
  if (t.throwing_other.count(name) != 0) throw std::runtime_error("bad data");
}

}  // namespace

std::shared_ptr<const similarity::SimilarityServices> table_services(std::shared_ptr<ServiceTables> t) {
  auto s = std::make_shared<similarity::SimilarityServices>();
  s->is_document = [t](const std::string& p) { return t->documents.count(name_of(p)) != 0; };
  s->compute_signature = [t](const std::string& p) -> std::optional<ImageSignature> {
    maybe_throw(*t, name_of(p));
    auto it = t->sigs.find(name_of(p));
    if (it == t->sigs.end()) return std::nullopt;
    ImageSignature sig = it->second;
    // The copy takes the requested path, so one table entry can serve files of the same name in
    // several folders.
    sig.path = p;
    return sig;
  };
  s->probe_video = [t](const std::string& p) {
    maybe_throw(*t, name_of(p));
    VideoProbeInfo v;
    auto it = t->video_durations.find(name_of(p));
    if (it != t->video_durations.end()) v.duration = it->second;
    return v;
  };
  s->video_fingerprint = [t](const std::string& p, double) -> std::optional<VideoFingerprint> {
    // Counted before the lookup, so a call that finds no fingerprint counts too.
    ++t->fingerprint_calls;
    auto it = t->fingerprints.find(name_of(p));
    if (it == t->fingerprints.end()) return std::nullopt;
    return it->second;
  };
  s->is_commercial = [t](const std::string& p, const VideoProbeInfo&) { return t->cinema.count(name_of(p)) != 0; };
  // at() throws std::out_of_range for an unlisted name, so is_commercial, which tests the same
  // table, has to be asked first.
  s->cinema_meta = [t](const std::string& p, const VideoProbeInfo&) { return t->cinema.at(name_of(p)); };
  s->probe_audio = [t](const std::string& p) {
    maybe_throw(*t, name_of(p));
    auto it = t->audio.find(name_of(p));
    return it == t->audio.end() ? AudioProbeInfo{} : it->second;
  };
  s->acoustic_vector = [t](const std::string& p, double) -> std::optional<AcousticVector> {
    auto it = t->vectors.find(name_of(p));
    if (it == t->vectors.end()) return std::nullopt;
    return it->second;
  };
  s->audiobook_editions = [](const std::vector<AudiobookInputRecord>& r) { return detect_audiobook_duplicate_editions(r); };
  s->extract_date = [t](const std::string& p) {
    auto it = t->dates.find(name_of(p));
    return it == t->dates.end() ? transfer::make_media_datetime(2000, 1, 1) : it->second;
  };
  return s;
}

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  write_file(p, "");
}

}  // namespace kestrix::test
