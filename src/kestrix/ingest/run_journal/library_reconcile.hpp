#pragma once
// The catalog brought back in line with the library's journals before a run changes either.
//
// An ingest journals a file's line before its source goes and catalogues the file after it, and
// the catalog commits its rows in batches; a process killed in between leaves files in the library
// with their lines but without rows (and, for a move, possibly the source still in place beside
// its copy). A resume would skip them (their lines count as committed) and never write the rows,
// so a later exact copy of one would be filed as new; a plain run, whose map of committed files
// comes from the catalog alone, would file them a second time. The restructuring journals each
// rename before it makes it and writes the new paths into the catalog in batches: killed between,
// rows keep naming the old paths.
//
// So every ingest first reads the manifests of the library (every batch manifest of its history
// folder, the larger of it and its same-named primary in the per-user log folder, and the run's
// own) and
//   - folds the renames this computer journalled inside the collection into the catalog's paths
//     (as fold_journalled_moves, which the restructuring calls before it plans), and
//   - gives a row to each file a line files from outside into the collection folder (or into a
//     folder where the profile sets files aside with rows) when neither
//     its destination nor its source has one, the destination is a regular file (never a link or
//     a folder) the profile gives rows to, and the manifest belongs to this catalog: the run's
//     own, one this installation journalled (a copy of it lies in the per-user log folder), one
//     of whose library files the catalog has a row, or one that journals a source this run
//     collected again (a batch that only another catalog's run left in the history folder, and
//     none of whose files this catalog knows, stays that catalog's);
//   - finishes a journalled move whose source this run collected again while its destination is
//     the same bytes: the source is removed, only while it is the file that was compared; and a
//     journalled move of a library file into a set-aside folder that takes library files, the
//     same way, the copy then getting its row in place of the library file's.
// The history folder's copies lie on the library drive, where anyone who can write there can add
// a line or a whole manifest. So the lines are sorted by the journal reader (io_atomic:
// read_trusted_journal, the batch's copy in the log folder, or the run's own manifest, standing
// for this computer's): only a line this computer wrote finishes a move, and only while the files
// hold the bytes the line journalled (a line that names them); a copying run removes no source
// whatever its journals say; a move out of the library is finished, and its row changed, only for
// such a line. A song whose tags this computer wrote after filing it holds the edited bytes its
// tag-write line names (a write made over the very bytes the filing line placed): its row follows
// those bytes, so that a run killed after the write leaves no song without a row, and a copying
// run files none of them a second time. Any other line may only give a row to a library file that has none, and for a
// source this run collected only when the file holds that source's very bytes.
// Lines with rows cost one set lookup each; only lines without a row touch the disk.

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/already_processed.hpp"

namespace kestrix {
class SQLiteCatalogEngine;
}

namespace kestrix::run_journal {

// A manifest line that files one file into the collection folder, with what was read of the file.
struct FiledLine {
  std::string src;  // display form, as the line holds it
  std::string dst;
  std::string action;
  std::string src_key;  // source_key of each
  std::string dst_key;
  std::string w_dst;  // the destination's file-system form
  // "" for a file in the collection folder; else the kind of the set-aside folder it is in
  // (ReconcileProfile::set_aside_roots) and that folder.
  std::string kind;
  std::string root;
  // The line moves a library file out of the collection folder into `root` (a root that takes
  // library files): the row to write replaces the library file's.
  bool from_library = false;
  std::int64_t size = 0;
  std::string sha256;  // the identity hash the run records for the file
};

// What a profile catalogues and how.
struct ReconcileProfile {
  // True for the lower-cased extensions (with their dot) of files that get rows of their own
  // (companions such as sidecars follow their file without one).
  std::function<bool(const std::string& ext)> has_row;
  // Photos: a video in the folder of a photo under the photo's stem is its motion clip, no row.
  bool clips_follow_photos = false;
  // Moved files and files up to this size are identified by their whole SHA-256; larger copies
  // by the SHA-256 of their first and last 16 MiB.
  std::int64_t whole_hash_max_bytes = std::numeric_limits<std::int64_t>::max();
  // Folders outside the collection into which the profile sets files aside with rows of their
  // own (duplicates, quarantine buckets, the messengers folder), each with the kind its lines get.
  struct SetAsideRoot {
    std::string folder;
    std::string kind;
    // It also takes files the pass moves out of the collection folder (a library file that a
    // better copy replaced): such a move killed before its end is finished, the library file
    // removed while it holds the copy's bytes, and the copy's row written (FiledLine::from_library).
    bool from_library = false;
  };
  std::vector<SetAsideRoot> set_aside_roots;
  // Registers the row of `line`; false when none was written.
  std::function<bool(const FiledLine& line)> write_row;
};

// The library, its journals and the run.
struct LibraryJournal {
  SQLiteCatalogEngine* catalog = nullptr;
  std::string dst_root;
  std::string collection_folder;
  // Folders holding the primaries of run manifests (the per-user log folder).
  std::vector<std::string> journal_folders;
  // The run's own manifest and, on a resume, the interrupted run's.
  std::vector<std::string> run_manifests;
  // Source keys of the files this run collected.
  std::set<std::string> collected_keys;
  // Interrupted moves of collected sources are finished (never on a dry run).
  bool finish_moves = true;
  // The run moves its sources: only then is the source of an interrupted move removed. A copying
  // run removes no source, whatever a journal says.
  bool removes_sources = false;
  // Only `run_manifests` are read (a run's own lines at its end).
  bool run_manifests_only = false;
};

// Where a run's journals are, as the run's host knows them.
struct RunJournals {
  // Folders holding the primaries of run manifests (the per-user log folder).
  std::vector<std::string> journal_folders;
  // The run's own manifest and, on a resume, the interrupted run's.
  std::vector<std::string> run_manifests;
};

// The journal of an ingest of `collected` into `collection_folder` under `dst_root` (a copying
// run when `copy_only`).
LibraryJournal library_journal(SQLiteCatalogEngine* catalog, const std::string& dst_root,
                               const std::string& collection_folder, const RunJournals& journals,
                               const std::vector<std::string>& collected, bool dry_run, bool copy_only);

// The manifests of the library, one path per name, oldest batch first: for each name among the
// history folder of `dst_root`, `journal_folders` and `run_manifests`, the largest copy.
std::vector<std::string> library_manifests(const std::string& dst_root, const std::vector<std::string>& journal_folders,
                                           const std::vector<std::string>& run_manifests);

struct ReconcileOutcome {
  std::int64_t catalogued = 0;      // rows written for journalled files
  std::int64_t staging_removed = 0; // staging leftovers swept
  std::int64_t finished_moves = 0;  // sources of interrupted moves removed
  std::int64_t rows_moved = 0;      // rows given the path a journalled rename left their file at
};

// At the end of a pass whose transfers leave a kept copy of a changed source (a move whose source
// was not the file read any more stands as a copy, "copied_source_locked") without its row: the
// run's own lines give every such copy its row. Nothing on a dry run.
ReconcileOutcome catalogue_own_lines(const LibraryJournal& journal, const ReconcileProfile& profile, bool dry_run,
                                     AlreadyProcessedMap& done);

// Brings the catalog in line with the library's journals (above); each file catalogued enters
// `done` (source key -> destination). `log` gets the lines worth showing in the log pane.
ReconcileOutcome reconcile_library_journal(const LibraryJournal& journal, const ReconcileProfile& profile,
                                           AlreadyProcessedMap& done,
                                           const std::function<void(const std::string&)>& log = {});

// The first stage of every ingest into the library, whatever its profile: the reconcile above,
// then the sweep of the staging files a killed run left: the journalled edited copies of its tag
// writes (tag_write_sweep.hpp), then the others (staging_sweep.hpp), the journalled files (`done`
// after the reconcile) and `collected` standing for what they may stage. Nothing on a dry run.
ReconcileOutcome prepare_library_for_ingest(const LibraryJournal& journal, const ReconcileProfile& profile,
                                            const std::vector<std::string>& collected, bool dry_run,
                                            AlreadyProcessedMap& done,
                                            const std::function<void(const std::string&)>& log = {});

// A music or movie pass between the stages every journalled ingest shares: the first stage
// (prepare_library_for_ingest) before `pass()` runs, the rows of the kept copies of changed sources
// (catalogue_own_lines) after it. Without `journals` (a pass on its own) only `pass()` runs.
// `pass` reads and adds to `done`; its result is returned.
template <class Pass>
auto run_journalled_pass(SQLiteCatalogEngine& catalog, const std::string& dst_root, const std::string& collection_folder,
                         const RunJournals* journals, const std::vector<std::string>& collected, bool dry_run,
                         bool copy_only, const ReconcileProfile& profile, AlreadyProcessedMap& done,
                         const std::function<void(const std::string&)>& log, Pass&& pass) {
  const LibraryJournal journal = library_journal(&catalog, dst_root, collection_folder,
                                                 journals != nullptr ? *journals : RunJournals{}, collected, dry_run,
                                                 copy_only);
  if (journals != nullptr) prepare_library_for_ingest(journal, profile, collected, dry_run, done, log);
  auto result = pass();
  if (journals != nullptr) catalogue_own_lines(journal, profile, dry_run, done);
  return result;
}

// The renames this computer journalled inside `collection_folder` ("MOVE", or a move whose source
// lies in the folder too) folded into the catalog: a row whose file is gone takes the path its
// file's last journalled rename gave it, when a regular file is there that no other row names
// and, for a line that names its bytes ("size", "sha256"), that file holds them. The manifests
// are those of library_manifests (the history folder of `dst_root`, `journals`), oldest batch
// first, each read through the journal reader: only the lines of a batch with this computer's
// record that its copy in a journal folder (or the run's own manifest) holds or proves count, so a
// line planted on the library drive re-points no row. Returns the rows changed.
std::int64_t fold_journalled_moves(SQLiteCatalogEngine& catalog, const std::string& dst_root,
                                   const RunJournals& journals, const std::string& collection_folder);

// The last step of a journalled move whose process was killed before it: `src` is removed when
// `committed` is a file of the library `library_root` (strictly inside it, reached without a
// link: io_atomic/journal/library_file) and both are regular files (not two names of one)
// holding the same bytes, the library file's read from the descriptor it was opened by, and only
// while `src` is still the file that was compared. A row or a line naming any other place
// removes nothing.
enum class MoveFinish { removed, not_applicable, failed };
MoveFinish finish_interrupted_move(const std::string& library_root, const std::string& src,
                                   const std::string& committed, std::string* error = nullptr);

}  // namespace kestrix::run_journal
