#include "kestrix/vision_hygiene/hygiene_routing/answer_audit.hpp"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"

namespace kestrix {

namespace {

std::string hygiene_text(const PhotoInspection& inspection) {
  return inspection.hygiene.is_junk ? "junk:" + inspection.hygiene.reason : "keep";
}

std::string document_text(bool is_document) { return is_document ? "document" : "no_document"; }

std::string skip_text(bool skip) { return skip ? "similarity_skip" : "similarity_kept"; }

std::string hex_bytes(const std::uint8_t* data, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", data[i]);
  return out;
}

std::string signature_text(const std::optional<ImageSignature>& sig) {
  if (!sig) return "-";
  return fmt::format("{}:{}:{}x{}:{}:{}", sig->hash, hex_bytes(sig->thumb_2x2.data(), sig->thumb_2x2.size()), sig->w,
                     sig->h, sig->capture_ts ? fmt::format("{:.17g}", *sig->capture_ts) : "none", sig->camera_model);
}

std::string fingerprint_text(const std::optional<RecompressionFingerprint>& fp) {
  if (!fp) return "-";
  return fmt::format("{}:{}x{}:{}:{}:{:.17g}:{}:{}", fp->dhash, fp->w, fp->h, fp->file_size, fp->has_lens ? "lens" : "no_lens",
                     fp->sharpness, hex_bytes(fp->grid_rgb.data(), fp->grid_rgb.size()),
                     hex_bytes(fp->grid_gray.data(), fp->grid_gray.size()));
}

// The face answer on the whole upright picture, decoded and resampled in the form `form`.
std::string face_text(const std::string& path, MeasureForm form) {
  try {
    ImageFile file = ImageFile::open(win_extended_path(path));
    const RgbaImage upright = form == MeasureForm::reference
                                  ? exif_transpose_safe(file.decode(), file.header().orientation)
                                  : decode_measured_picture(file).pixels;
    return contains_human_face(upright, form) ? "face" : "no_face";
  } catch (...) {
    return "-";
  }
}

}  // namespace

std::string picture_answer_line(const std::string& path, const PictureAnswerSet& a) {
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", path, a.hygiene, a.document, a.face, a.skip, a.signature,
                     a.fingerprint);
}

PictureAnswerSet reference_picture_answers(const std::string& path, const AnswersAsked& asked) {
  // Every measure in its plainest form, asked of each explicitly (the vision tests resample in the
  // form of the reductions they are handed).
  constexpr MeasureForm plain = MeasureForm::reference;
  const DocumentVisionTests& tests = default_document_vision_tests();
  PictureAnswerSet out{"-", "-", "-", "-", "-", "-"};
  if (asked.hygiene) out.hygiene = hygiene_text(inspect_photo_single_open(path, false, tests, false, true, plain));
  if (asked.document) out.document = document_text(is_document_or_screenshot_advanced(path, tests, plain));
  if (asked.face) out.face = face_text(path, plain);
  if (asked.skip) out.skip = skip_text(is_probable_document_for_similarity_skip(path, tests, nullptr, plain));
  if (asked.signature) out.signature = signature_text(compute_image_signature(path, SIGNATURE_HASH_SIZE, plain));
  if (asked.fingerprint) out.fingerprint = fingerprint_text(extract_recompression_fingerprint(path, plain));
  return out;
}

PictureAnswerSet phased_picture_answers(const std::string& path, DocumentAnswerStore& store,
                                        const AnswersAsked& asked) {
  PictureAnswerSet out{"-", "-", "-", "-", "-", "-"};
  // The ingest: one inspection, its later answers kept by the hash of the bytes it read, the
  // file itself standing for the library copy the ingest would commit.
  const PhotoInspection inspection = inspect_photo_single_open(path, false, default_document_vision_tests(), true,
                                                               store.keeps_similarity_records());
  if (asked.hygiene) out.hygiene = hygiene_text(inspection);
  if (inspection.document_answer) {
    struct stat now {};
    const std::string sha = calc_sha256(path);
    if (!sha.empty() && ::stat(win_extended_path(path).c_str(), &now) == 0 &&
        same_file_state(inspection.source_state, now)) {
      store.remember_answer(sha, file_extension(path), *inspection.document_answer, inspection.paper_answer,
                            inspection.similarity_records);
      store.remember_copy(sha, now);
    }
  }
  // The document pass.
  if (asked.document) {
    const std::optional<bool> known = store.answer_for_file(path);
    out.document = document_text(known ? *known : is_document_or_screenshot_advanced(path));
  }
  if (asked.face) out.face = face_text(path, MeasureForm::fast);
  // The similarity pass: the skip and the signature share one decode where neither is known.
  if (asked.skip || asked.signature) {
    std::optional<ImageSignature> sig = store.signature_for_file(path);
    if (!sig && asked.skip && asked.signature) {
      const SimilaritySkipAndSignature both =
          similarity_skip_and_signature(path, default_document_vision_tests(), &store);
      out.skip = skip_text(both.skip);
      // A skipped picture is not signed by the pass; its signature is worked out on its own.
      out.signature = signature_text(both.skip ? compute_image_signature(path) : both.signature);
    } else {
      if (asked.skip) {
        out.skip = skip_text(is_probable_document_for_similarity_skip(path, default_document_vision_tests(), &store));
      }
      if (asked.signature) {
        if (!sig) sig = compute_image_signature(path);
        out.signature = signature_text(sig);
      }
    }
  }
  // The clone audit.
  if (asked.fingerprint) {
    std::optional<RecompressionFingerprint> fp = store.fingerprint_for_file(path);
    if (!fp) fp = extract_recompression_fingerprint(path);
    out.fingerprint = fingerprint_text(fp);
  }
  return out;
}

}  // namespace kestrix
