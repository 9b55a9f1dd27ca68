#pragma once

// The decisions of the reconcile of the catalog with the library's journals
// (reconcile_library_journal), each on what was read before it: where a line files its file,
// whether a manifest is this catalog's, whether a line's file gets a row and whether a journalled
// move is finished.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/run_journal/library_reconcile.hpp"

namespace kestrix::run_journal {

// Where the lines of a library's journals may file their files (source keys).
struct FilingRoots {
  std::string library;                 // the collection folder
  std::vector<std::string> set_aside;  // folders no ingest files from (quarantine, documents, ...)
  // Folders the profile sets files aside in, with rows of their own.
  std::vector<std::pair<std::string, const ReconcileProfile::SetAsideRoot*>> kept_aside;

  // The root a line from `src_key` to `dst_key` files its file into: &collection_root() for the
  // collection folder, a set-aside root of the profile, or null for none (never from the
  // library or a set-aside folder, except a library file set aside into a root that takes them).
  const ReconcileProfile::SetAsideRoot* filed_into(const std::string& src_key, const std::string& dst_key) const;
};

// The root that stands for the collection folder itself (no kind, no folder).
const ReconcileProfile::SetAsideRoot& collection_root();

// What ties a manifest that files into the library to this catalog.
struct ManifestTies {
  bool run_own = false;               // the run's own manifest (or the interrupted run's)
  bool files_collected_source = false;  // one of its lines files a source this run collected
  bool journalled_here = false;       // a copy of it lies in a journal folder of this installation
  bool line_ours_or_with_row = false;   // one of its lines is this computer's, or its file has a row
};
bool belongs_to_this_catalog(const ManifestTies& ties);

// Whether the profile gives a row to the file of a line with the lower-case extension `ext`;
// `is_clip_of_a_photo` is asked only of a video when clips follow their photos.
bool profile_wants_row(const ReconcileProfile& profile, const std::string& ext,
                       const std::function<bool()>& is_clip_of_a_photo);

// Whether the row a line would give says truly that its file is its source's copy: a line of
// this computer's while the file holds the line's bytes; another line for a source this run did
// not collect, or, for one it collected, while the file holds that source's very bytes.
bool row_is_vouched(bool ours, const std::function<bool()>& holds_line_bytes, bool collected,
                    const std::function<bool()>& same_bytes);

// Whether a line gets a row: it has none, the profile wants one, its file is a regular file, rows
// can be written and `row_is_vouched` (asked last).
bool gets_row(bool has_row, bool wanted, bool file_present, bool can_write_rows,
              const std::function<bool()>& row_is_vouched);

// What is known of a move whose source this run collected again.
struct CollectedMove {
  bool finish_moves = false;     // the run finishes interrupted moves
  bool removes_sources = false;  // the run moves (a copying run removes no source)
  bool ours = false;             // this computer wrote the line
  bool file_present = false;     // the library file is a regular file
  bool moved = false;            // the line's action is "moved_atomic"
  bool collected = false;        // its source is one this run collected
  bool has_row = false;          // its file or its source has a row
};
// Whether the move's last step (the source removed) is made; `holds_line_bytes` is asked last.
bool finishes_collected_move(const CollectedMove& move, const std::function<bool()>& holds_line_bytes);

// Whether a move of a library file into a set-aside root that takes library files may be
// finished and its copy given the library file's row, before its files are looked at;
// `profile_gives_row` is asked last.
bool may_finish_set_aside(bool ours, bool finish_moves, bool moved, bool copy_has_row,
                          const std::function<bool()>& profile_gives_row);

}  // namespace kestrix::run_journal
