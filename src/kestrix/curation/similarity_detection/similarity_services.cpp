/*
 * Fills the table of callables through which the detection phases reach document tests,
 * signatures, probes and fingerprints. Results made earlier in the run enter through two optional
 * stores, which the lambdas hold by shared pointer, so a store lives at least as long as the table
 * that uses it.
 */
#include "kestrix/curation/similarity_detection/similarity_host.hpp"

#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"

namespace kestrix::similarity {

std::shared_ptr<const SimilarityServices> SimilarityServices::real(
    std::shared_ptr<const DocumentAnswerStore> known_answers, std::shared_ptr<VideoRecordKeeper> kept_videos) {
  auto s = std::make_shared<SimilarityServices>();
  // Without a keeper the slot stays an empty std::function, whose call would throw, so a caller
  // must test it first. A record is handed out once: a second take of the same path gives nullopt
  // unless the path was committed again.
  if (kept_videos) {
    s->kept_video = [kept = std::move(kept_videos)](const std::string& p) { return kept->take(p); };
  }
  if (known_answers) {
    s->known_signature = [known_answers](const std::string& p) { return known_answers->signature_for_file(p); };
  }
  // Set even without a store; known.get() is then null.
  s->is_document = [known = known_answers](const std::string& p) {
    return is_probable_document_for_similarity_skip(p, default_document_vision_tests(), known.get());
  };
  // The last use of known_answers, hence the move; moved earlier, it would be null for the lambdas
  // after it.
  s->document_then_signature = [known = std::move(known_answers)](const std::string& p) {
    SimilaritySkipAndSignature both = similarity_skip_and_signature(p, default_document_vision_tests(), known.get());
    return std::pair<bool, std::optional<ImageSignature>>(both.skip, std::move(both.signature));
  };
  s->compute_signature = [](const std::string& p) { return compute_image_signature(p); };
  s->probe_video = [](const std::string& p) { return get_video_info_ffprobe(p); };
  s->video_fingerprint = [](const std::string& p, double d) { return get_video_3point_fingerprint(p, d); };
  s->is_commercial = [](const std::string& p, const VideoProbeInfo& v) { return is_commercial_cinema_or_series(p, &v); };
  s->cinema_meta = [](const std::string& p, const VideoProbeInfo& v) { return parse_cinema_metadata(p, &v); };
  s->probe_audio = [](const std::string& p) { return get_audio_info_ffprobe(p); };
  // Every vector made here shares one bin count and duration cap.
  s->acoustic_vector = [](const std::string& p, double d) {
    return calc_audio_acoustic_vector(p, DEFAULT_ACOUSTIC_BINS, DEFAULT_ACOUSTIC_DURATION_CAP, d);
  };
  s->audiobook_editions = [](const std::vector<AudiobookInputRecord>& r) {
    return detect_audiobook_duplicate_editions(r);
  };
  s->extract_date = [](const std::string& p) { return transfer::_extract_date_robust(p, nullptr); };
  return s;
}

}  // namespace kestrix::similarity
