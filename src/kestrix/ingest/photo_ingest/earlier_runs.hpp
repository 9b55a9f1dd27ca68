#pragma once
// What earlier runs left, as one photo ingest run meets it: the library made ready before anything
// else (journal_reconcile.cpp), the library file that stands for a source an earlier run
// committed, the interrupted moves finished, and the live-diagnostics tile of a set-aside folder.
// The already-processed map comes from the catalog and the journal, both on the library drive: a
// place it names counts only while it is a library file holding the source's bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"

namespace kestrix::photo_ingest {

class CompanionPairing;

class EarlierRuns {
 public:
  // `params` is the run's own: the library reconcile brings its already-processed map and its
  // resumed parents in line with the library.
  EarlierRuns(PhotoIngestHost& host, PhotoIngestParams& params, const PhotoIngestSeams& seams);
  EarlierRuns(const EarlierRuns&) = delete;
  EarlierRuns& operator=(const EarlierRuns&) = delete;

  // Before anything else (journal_reconcile.cpp): files that an interrupted run journalled into
  // the library but never catalogued get their rows, as their lines say, and count as committed;
  // rows follow the renames an interrupted restructuring journalled; a journalled move whose
  // source this run collected again loses its source; staging files an interrupted run left in
  // the library are removed where the file they stage is still at its source or journalled.
  void prepare_library();
  // The live-diagnostics key of the set-aside folder an earlier run put `committed` in
  // (duplicates, messengers, a hygiene bucket); empty for a file in the library.
  std::string set_aside_tile_of(const std::string& committed) const;
  // A journalled move whose source is still there beside its identical copy loses its source.
  void finish_interrupted_move(const std::string& src, const std::string& committed);
  // Where an earlier run committed the source `src`, when the already-processed map names a
  // place that stands for it: a regular file strictly inside the library (`dst_root`), reached
  // without a link, holding the source's very bytes or the size and SHA-256 its catalog row names
  // (each file read from the descriptor it was opened by). The map comes from the catalog and the
  // journal, both on the library drive: any other place (none, outside the library, a link, other
  // bytes) is no warrant, and the source is filed as a new file.
  std::optional<std::string> committed_copy_of(const std::string& src) const;
  // The incremental skip: the main files of `pairing` an earlier run committed are dropped with
  // one lookup each (they count where that run put them), their companions following the
  // committed file under its stem.
  void skip_already_committed(CompanionPairing& pairing);

  // The main files the incremental skip dropped.
  std::int64_t skipped_pre_idx = 0;

 private:
  PhotoIngestHost& host_;
  PhotoIngestParams& params_;
  const PhotoIngestSeams& seams_;
};

}  // namespace kestrix::photo_ingest
