#pragma once
// Phase 2 of a run: documents, receipts, photos of screens and screenshots of an organised
// collection move, with their companion files, into the flat documents folder
// "Kestrix Documents" under the destination root, under dated sequential names; each moved file's
// catalog row follows it right after its move with the status "DOCUMENT" (the rows a killed pass
// of the run left behind are brought in line from the run's journal first), and the folders the
// moves emptied are pruned.
//
// Numbering: the next number is one above the largest "_NNNNNN" (optionally "_NNN") before the
// extension of any name in the documents folder, so the folder's names are the only memory of
// it. A chronological library name is kept (and still uses a number); a new name gets the date
// of the photo and the number. A document whose transfer fails keeps its number free.
//
// A dry run creates no folder and moves, prunes and syncs nothing, but counts as a real run.

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/curation/document_pass/curation_pass_host.hpp"

namespace kestrix {
class DocumentAnswerStore;
}

namespace kestrix::curation {

inline constexpr std::string_view DOCUMENTS_FOLDER_NAME = "Kestrix Documents";
inline constexpr std::string_view DOCUMENTS_PROGRESS_LABEL = "Phase 2 (Documents)";
// The largest live-photo clip that moves with its photo (45 MiB).
inline constexpr std::int64_t COMPANION_MOV_MAX_BYTES = 47185920;

struct DocumentPassResult {
  int count = 0;           // documents moved (in a dry run: that would have moved)
  bool cancelled = false;  // the pause/cancel gate reported a cancel
};

// The largest sequence number among `names` (0 when none has one).
std::int64_t max_document_sequence(const std::vector<std::string>& names);

// The document pass over `collection_folder`. Errors outside the per-file guard (creating the
// documents folder, locating the catalog) pass to the caller. With `answers`, the run's store of
// detector answers, a library file the run's ingest committed and measured takes its answer from
// there; every other file is tested by the host's detector.
DocumentPassResult run_documents_pass(CurationPassHost& host, const std::string& collection_folder,
                                      const std::string& dst_root, const CurationPassSettings& settings,
                                      const DocumentAnswerStore* answers = nullptr);

}  // namespace kestrix::curation
