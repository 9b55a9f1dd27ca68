#pragma once
// The answers the photo phases give one picture, worked out in two ways that must agree on every
// file: the reference, where every measure is run on its own from the path (each one decodes the
// whole picture itself, at full size, nothing kept or shared between measures), and the phased
// way the photo phases work them out (the ingest's one decode per photo, whose later answers are
// kept by the SHA-256 of the bytes and read back by the document and similarity passes). The
// comparison tool (bench/hygiene_verdicts) and the tests print and compare the two.
//
// The reference asks every measure for its plainest form (MeasureForm::reference: the whole
// decode, then turned upright; each reduction on its own in the bilinear resampler's plain
// loops) by argument, so that a reference and a phased answer worked out in one process, on one
// thread or on several, are each what they say.

#include <string>

#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix {

// One text an answer: the hygiene verdict ("keep" or "junk:<reason>"), the document detector's
// verdict, the face answer on the whole upright picture, the similarity pass's skip, the
// similarity signature and the clone fingerprint ("-" for none).
struct PictureAnswerSet {
  std::string hygiene;
  std::string document;
  std::string face;
  std::string skip;
  std::string signature;
  std::string fingerprint;
  bool operator==(const PictureAnswerSet&) const = default;
};

// Which answers to work out (the others are "-").
struct AnswersAsked {
  bool hygiene = true;
  bool document = true;
  bool face = true;
  bool skip = true;
  bool signature = true;
  bool fingerprint = true;
};

// "<path>\t<hygiene>\t<document>\t<face>\t<skip>\t<signature>\t<fingerprint>\n".
std::string picture_answer_line(const std::string& path, const PictureAnswerSet& answers);

// Every answer from the path on its own, as its rule states it.
PictureAnswerSet reference_picture_answers(const std::string& path, const AnswersAsked& asked = {});

// The answers as the photo phases give them: the ingest's inspection with its later answers
// (kept in `store` by the SHA-256 of the file's bytes, the file itself standing for its library
// copy), then the document pass, the similarity pass's skip, its signature and the clone audit's
// fingerprint, each read from `store` where it holds them and worked out from the path otherwise.
// `store` may be shared by several threads.
PictureAnswerSet phased_picture_answers(const std::string& path, DocumentAnswerStore& store,
                                        const AnswersAsked& asked = {});

}  // namespace kestrix
