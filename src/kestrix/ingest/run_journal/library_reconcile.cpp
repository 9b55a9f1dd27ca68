#include "kestrix/ingest/run_journal/library_reconcile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>

#include "kestrix/ingest/run_journal/manifest_copies.hpp"
#include "kestrix/ingest/run_journal/library_reconcile_steps.hpp"
#include "kestrix/ingest/run_journal/manifest_scan.hpp"
#include "kestrix/ingest/run_journal/staging_sweep.hpp"
#include "kestrix/ingest/run_journal/tag_write_sweep.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::run_journal {

namespace {

struct ReadLine {
  std::string src;  // display form, as the line holds it
  std::string dst;
  std::string action;
  std::string src_key;  // source_key of each
  std::string dst_key;
  // This computer wrote the line (journal_reader: read_trusted_journal), with the bytes it says
  // it put in place when it says so. Only such a line may move or remove a file.
  bool ours = false;
  kestrix::JournalLine trusted;
  // The tag write this computer journalled into the line's file after placing it, naming the
  // edited bytes (size and sha256) that replaced those the line placed; none without one.
  std::optional<kestrix::JournalLine> tag_written;
};

bool is_filing_action(const std::string& action) {
  return action == "moved_atomic" || action == "copied" || action == "copied_source_locked";
}

bool is_copy_action(const std::string& action) { return action == "copied" || action == "copied_source_locked"; }

// True when `key` lies strictly inside `root_key` (both source keys), by whole components.
bool key_inside(const std::string& key, const std::string& root_key) {
  if (root_key.empty() || key.size() <= root_key.size() + 1 || key.compare(0, root_key.size(), root_key) != 0) {
    return false;
  }
  return root_key.back() == '/' || key[root_key.size()] == '/';
}

std::optional<struct stat> regular_file(const std::string& w_path) {
  struct stat st {};
  if (::lstat(w_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// The lines of a manifest that hold one of `needles` and carry both paths and an action; lines
// that do not parse are passed over, as every reader of a manifest that may end in a torn line
// does. Most lines of a library's manifests are of other kinds: they are not parsed.
std::vector<ReadLine> journal_lines(const std::string& manifest, const std::vector<std::string_view>& needles,
                                       const std::function<bool(const std::string&)>& wanted, const CurrentDirs& cwd) {
  std::vector<ReadLine> out;
  scan_manifest_objects(manifest, needles, [&](const JsonValue& v) {
    const auto src = v.find("original_src"), dst = v.find("final_dst"), action = v.find("action");
    if (src == v.end() || dst == v.end() || action == v.end() || !src->is_string() || !dst->is_string() ||
        !action->is_string()) {
      return;
    }
    ReadLine l;
    l.src = src->get<std::string>();
    l.dst = dst->get<std::string>();
    l.action = action->get<std::string>();
    if (l.src.empty() || l.dst.empty() || !wanted(l.action)) return;
    l.src_key = source_key(l.src, cwd);
    l.dst_key = source_key(l.dst, cwd);
    out.push_back(std::move(l));
  });
  return out;
}

// (folder key, lower-case stem) of a destination key.
std::pair<std::string, std::string> stem_key(const std::string& dst_key) {
  return {std::string(path_parent(dst_key)), ascii_lower(splitext(path_file_name(dst_key)).root)};
}

bool is_photo_key(const std::string& key) { return IMAGE_EXTS.count(lower_ext(key)) != 0; }
bool is_media_key(const std::string& key) {
  const std::string ext = lower_ext(key);
  return IMAGE_EXTS.count(ext) != 0 || VIDEO_EXTS.count(ext) != 0;
}
bool is_sidecar_key(const std::string& key) {
  const std::string ext = lower_ext(key);
  return ext == ".xmp" || ext == ".aae";
}

}  // namespace

namespace {

// One manifest of the library to read: its largest copy, whether a copy of it lies in one of
// the journal folders (outside the history folder), and the copy that stands for this
// computer's own (the run's own manifest, else the copy in a journal folder; "" when there is
// none): the reader takes from `path` only the lines that copy, or their proof, vouches for.
struct LibraryManifest {
  std::string path;
  bool journalled_here = false;
  std::string private_path;
};

std::string line_identity(std::string_view src, std::string_view dst, std::string_view action) {
  std::string key;
  key.reserve(src.size() + dst.size() + action.size() + 2);
  key.append(src).append(1, '\n').append(dst).append(1, '\n').append(action);
  return key;
}

// The lines of `m` that this computer wrote, by their source, destination and action (the
// last of equal ones). None when the manifest has no copy of this computer's, or its record is
// gone: then none of its lines is this computer's.
std::unordered_map<std::string, JournalLine> lines_of_this_computer(const LibraryManifest& m) {
  std::unordered_map<std::string, JournalLine> out;
  if (m.private_path.empty()) return out;
  TrustedJournal trusted = read_trusted_journal(m.private_path, m.path);
  if (trusted.state != JournalTrust::ours) return out;
  for (JournalLine& l : trusted.lines) {
    const auto src = l.entry.find("original_src"), dst = l.entry.find("final_dst"), action = l.entry.find("action");
    if (src == l.entry.end() || dst == l.entry.end() || action == l.entry.end() || !src->is_string() ||
        !dst->is_string() || !action->is_string()) {
      continue;
    }
    std::string key = line_identity(src->get<std::string>(), dst->get<std::string>(), action->get<std::string>());
    out.insert_or_assign(std::move(key), std::move(l));
  }
  return out;
}

// Whether the file at `path` holds the bytes `line` journalled, or the line names none (an
// older line, whose other checks stand): a line never acts on another file under its name.
bool holds_line_bytes(const std::string& path, const JournalLine& line) {
  const BytesCheck bytes = check_line_bytes(path, line);
  return bytes == BytesCheck::match || bytes == BytesCheck::unnamed;
}

// The tag write of this computer's lines `tag` as a line that names the edited bytes it put in
// place: its own "size" and "sha256", or (a line written before tag lines named them) the edited
// size and SHA-256 of its record. Only a write made over the very bytes `placed` journalled
// counts (its record's original bytes are the placing line's). None otherwise.
std::optional<JournalLine> tag_write_over(const JournalLine& tag, const JournalLine& placed) {
  const auto member = tag.entry.find(std::string(REPLACED_BYTES_KEY));
  if (member == tag.entry.end()) return std::nullopt;
  ReplacedBytes record;
  try {
    record = replaced_bytes_from_json(*member);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (placed.bytes && (static_cast<std::int64_t>(record.original_size) != placed.bytes->size() ||
                       record.original_sha256 != placed.bytes->sha256())) {
    return std::nullopt;
  }
  JournalLine edited = tag;
  if (!edited.bytes) {
    try {
      edited.bytes = PlacedBytes(static_cast<std::int64_t>(record.edited_size), record.edited_sha256);
    } catch (const InvalidArgumentError&) {
      return std::nullopt;  // a record that names no sound bytes
    }
  }
  if (tag.bytes && (tag.bytes->size() != static_cast<std::int64_t>(record.edited_size) ||
                    tag.bytes->sha256() != record.edited_sha256)) {
    return std::nullopt;
  }
  return edited;
}

// Whether the file a placing line `l` of this computer's put in place is still what it put there:
// the line's bytes, or the edited bytes of the tag write this computer then made into it.
bool holds_placed_bytes(const ReadLine& l) {
  if (holds_line_bytes(l.dst, l.trusted)) return true;
  return l.tag_written && check_line_bytes(l.dst, *l.tag_written) == BytesCheck::match;
}

// Two regular files (not two names of one) holding the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  const std::string a_w = win_extended_path(a), b_w = win_extended_path(b);
  const auto sa = regular_file(a_w), sb = regular_file(b_w);
  if (!sa || !sb || sa->st_size != sb->st_size) return false;
  if (sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino) return false;
  const std::string ha = calc_sha256(a_w);
  return !ha.empty() && ha == calc_sha256(b_w);
}

std::vector<LibraryManifest> gather_library_manifests(const std::string& dst_root,
                                                      const std::vector<std::string>& journal_folders,
                                                      const std::vector<std::string>& run_manifests) {
  std::vector<std::string> folders;
  const std::string history = dst_root.empty() ? std::string() : get_history_dir(dst_root);
  if (!history.empty()) folders.push_back(history);
  for (const std::string& f : journal_folders)
    if (!f.empty()) folders.push_back(f);
  // A folder named twice is listed once.
  std::set<std::string> seen_folders;
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [&](const std::string& f) { return !seen_folders.insert(source_key(f)).second; }),
                folders.end());
  std::set<std::string> private_folders;
  for (const std::string& f : folders)
    if (history.empty() || source_key(f) != source_key(history)) private_folders.insert(source_key(f));
  std::vector<ManifestCopies> groups = gather_manifest_copies(folders);
  // The run's own manifests join the copies of their name (a run resumed from one copy may name
  // either); one of another name stands alone, after the batches.
  std::vector<std::string> alone;
  for (const std::string& m : run_manifests) {
    if (m.empty()) continue;
    const std::string name(path_file_name(m));
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ManifestCopies& g) { return g.name == name; });
    if (group == groups.end()) {
      if (std::none_of(alone.begin(), alone.end(), [&](const std::string& a) { return source_key(a) == source_key(m); }))
        alone.push_back(m);
      continue;
    }
    const std::string key = source_key(m);
    if (std::none_of(group->paths.begin(), group->paths.end(),
                     [&](const std::string& p) { return source_key(p) == key; })) {
      group->paths.push_back(m);
      group->chosen = largest_copy(group->paths);
    }
  }
  std::vector<LibraryManifest> out;
  out.reserve(groups.size() + alone.size());
  for (const ManifestCopies& g : groups) {
    LibraryManifest m{g.read_path(), false, {}};
    // The run's own manifest is the one its host journals into first; else the copy in a
    // journal folder.
    for (const std::string& r : run_manifests) {
      if (!r.empty() && path_file_name(r) == g.name) {
        m.private_path = r;
        break;
      }
    }
    for (const std::string& p : g.paths) {
      if (private_folders.count(source_key(std::string(path_parent(p)))) == 0) continue;
      m.journalled_here = true;
      if (m.private_path.empty()) m.private_path = p;
    }
    out.push_back(std::move(m));
  }
  for (std::string& a : alone) {
    std::string own = a;
    out.push_back({std::move(a), false, std::move(own)});
  }
  return out;
}

}  // namespace

std::vector<std::string> library_manifests(const std::string& dst_root, const std::vector<std::string>& journal_folders,
                                           const std::vector<std::string>& run_manifests) {
  std::vector<std::string> out;
  for (LibraryManifest& m : gather_library_manifests(dst_root, journal_folders, run_manifests))
    out.push_back(std::move(m.path));
  return out;
}

LibraryJournal library_journal(SQLiteCatalogEngine* catalog, const std::string& dst_root,
                               const std::string& collection_folder, const RunJournals& journals,
                               const std::vector<std::string>& collected, bool dry_run, bool copy_only) {
  LibraryJournal journal;
  journal.removes_sources = !copy_only && !dry_run;
  journal.catalog = catalog;
  journal.dst_root = dst_root;
  journal.collection_folder = collection_folder;
  journal.journal_folders = journals.journal_folders;
  journal.run_manifests = journals.run_manifests;
  const CurrentDirs cwd = process_current_dirs();
  for (const std::string& c : collected) journal.collected_keys.insert(source_key(c, cwd));
  journal.finish_moves = !dry_run;
  return journal;
}

MoveFinish finish_interrupted_move(const std::string& library_root, const std::string& src,
                                   const std::string& committed, std::string* error) {
  const std::string src_w = win_extended_path(src);
  const auto s = regular_file(src_w);
  if (!s) return MoveFinish::not_applicable;
  // The library file, opened once: what is compared is what was opened.
  const int opened = open_library_file(library_root, committed);
  if (opened < 0) return MoveFinish::not_applicable;
  const platform::UniqueFd library_file(opened);
  struct stat d {};
  if (::fstat(library_file.get(), &d) != 0) return MoveFinish::not_applicable;
  // Two names of one file are not two copies.
  if (s->st_dev == d.st_dev && s->st_ino == d.st_ino) return MoveFinish::not_applicable;
  if (s->st_size != d.st_size) return MoveFinish::not_applicable;
  const std::string src_sha = calc_sha256(src_w);
  if (src_sha.empty() ||
      check_open_file_bytes(library_file.get(), static_cast<std::int64_t>(d.st_size), src_sha) != BytesCheck::match) {
    return MoveFinish::not_applicable;
  }
  SourceRemovalSteps steps;
  steps.missing_is_removed = true;
  const SourceRemovalResult removed = remove_unchanged_source(src_w, *s, steps);
  switch (removed.outcome) {
    case SourceRemoval::removed:
      return MoveFinish::removed;
    case SourceRemoval::changed:
      return MoveFinish::not_applicable;
    case SourceRemoval::refused:
      break;
  }
  if (error != nullptr) *error = std::strerror(removed.error);
  return MoveFinish::failed;
}

namespace {

// The renames a manifest journals ("MOVE", and moves).
std::vector<ReadLine> rename_lines(const std::string& manifest, const CurrentDirs& cwd) {
  return journal_lines(
      manifest, {"\"MOVE\"", "\"moved_atomic\""},
      [](const std::string& action) { return action == "MOVE" || action == "moved_atomic"; }, cwd);
}

// The rows whose file is gone take the place the last journalled rename of it (`renamed_to`,
// library key -> path) gave it, when a regular file is there that no other row names and, with
// `holds`, that file is the one the rename put there (`holds(from_key, at)`: the rename of
// `from_key` to `at`).
std::int64_t fold_renames(SQLiteCatalogEngine& catalog, const std::unordered_map<std::string, std::string>& renamed_to,
                          const std::function<bool(const std::string& from_key, const std::string& at)>& holds = {}) {
  if (renamed_to.empty()) return 0;

  std::vector<std::string> stored;
  {
    CatalogConnectionLock lock = catalog.locked_connection();
    if (!lock) return 0;
    try {
      SQLite::Statement q(*lock.conn(),
                          "SELECT DISTINCT final_dst FROM catalog WHERE final_dst IS NOT NULL AND final_dst != '';");
      while (q.executeStep()) stored.push_back(q.getColumn(0).getString());
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[CATALOG RECONCILE WARNING] ") + e.what());
      return 0;
    }
  }
  std::unordered_set<std::string> named;
  for (const std::string& s : stored) named.insert(catalog::library_key(s));

  std::vector<CatalogMove> moves;
  for (const std::string& s : stored) {
    const std::string key = catalog::library_key(s);
    auto next = renamed_to.find(key);
    if (next == renamed_to.end() || regular_file(win_extended_path(s))) continue;
    // Follow the renames to the path the file rests at (a file renamed twice, by two runs).
    std::set<std::string> visited{key};
    std::string at = next->second;
    while (!regular_file(win_extended_path(at))) {
      const std::string at_key = catalog::library_key(at);
      if (!visited.insert(at_key).second) break;
      next = renamed_to.find(at_key);
      if (next == renamed_to.end()) break;
      at = next->second;
    }
    if (!regular_file(win_extended_path(at))) continue;
    if (holds && !holds(next->first, at)) continue;
    if (!named.insert(catalog::library_key(at)).second) continue;  // another row names that file
    moves.push_back({s, at, std::nullopt});
  }
  if (moves.empty()) return 0;
  catalog.update_final_dst_batch(moves);
  return static_cast<std::int64_t>(moves.size());
}

// The renames this computer journalled inside `collection_folder` in the manifests `found`,
// folded into the catalog (fold_journalled_moves). Only a line the journal reader gives back as
// this computer's counts (a line planted on the library drive re-points no row), and a line that
// names its bytes re-points a row only to a file that holds them.
std::int64_t fold_renames_of_this_computer(SQLiteCatalogEngine& catalog, const std::vector<LibraryManifest>& found,
                                           const std::string& collection_folder) {
  if (found.empty() || collection_folder.empty()) return 0;
  const CurrentDirs cwd = process_current_dirs();
  const std::string collection = source_key(clean_display_path(collection_folder), cwd);
  // Library key of a path -> where the last journalled rename of it went, and that line.
  std::unordered_map<std::string, std::string> renamed_to;
  std::unordered_map<std::string, JournalLine> renamed_by;
  for (const LibraryManifest& m : found) {
    std::vector<ReadLine> renames = rename_lines(m.path, cwd);
    std::erase_if(renames, [&](const ReadLine& l) {
      return !key_inside(l.src_key, collection) || !key_inside(l.dst_key, collection);
    });
    if (renames.empty()) continue;
    std::unordered_map<std::string, JournalLine> ours = lines_of_this_computer(m);
    for (const ReadLine& l : renames) {
      const auto it = ours.find(line_identity(l.src, l.dst, l.action));
      if (it == ours.end()) continue;
      const std::string key = catalog::library_key(l.src);
      renamed_to[key] = clean_display_path(l.dst);
      renamed_by.insert_or_assign(key, it->second);
    }
  }
  return fold_renames(catalog, renamed_to, [&](const std::string& from_key, const std::string& at) {
    const auto line = renamed_by.find(from_key);
    return line != renamed_by.end() && holds_line_bytes(at, line->second);
  });
}

}  // namespace

std::int64_t fold_journalled_moves(SQLiteCatalogEngine& catalog, const std::string& dst_root,
                                   const RunJournals& journals, const std::string& collection_folder) {
  if (collection_folder.empty()) return 0;
  return fold_renames_of_this_computer(
      catalog, gather_library_manifests(dst_root, journals.journal_folders, journals.run_manifests), collection_folder);
}

const ReconcileProfile::SetAsideRoot& collection_root() {
  static const ReconcileProfile::SetAsideRoot LIBRARY{};
  return LIBRARY;
}

const ReconcileProfile::SetAsideRoot* FilingRoots::filed_into(const std::string& src_key,
                                                              const std::string& dst_key) const {
  if (key_inside(src_key, library)) {
    // A library file the pass sets aside (into a root that takes library files).
    for (const auto& [root_key, root] : kept_aside)
      if (root->from_library && key_inside(dst_key, root_key)) return root;
    return nullptr;
  }
  if (src_key == library) return nullptr;
  if (std::any_of(set_aside.begin(), set_aside.end(), [&](const std::string& root) { return key_inside(src_key, root); }))
    return nullptr;
  if (key_inside(dst_key, library)) return &collection_root();
  for (const auto& [root_key, root] : kept_aside)
    if (key_inside(dst_key, root_key)) return root;
  return nullptr;
}

bool belongs_to_this_catalog(const ManifestTies& ties) {
  return ties.run_own || ties.files_collected_source || ties.journalled_here || ties.line_ours_or_with_row;
}

bool profile_wants_row(const ReconcileProfile& profile, const std::string& ext,
                       const std::function<bool()>& is_clip_of_a_photo) {
  return profile.has_row && profile.has_row(ext) &&
         !(profile.clips_follow_photos && VIDEO_EXTS.count(ext) != 0 && is_clip_of_a_photo());
}

bool row_is_vouched(bool ours, const std::function<bool()>& holds_line_bytes, bool collected,
                    const std::function<bool()>& same_bytes) {
  if (ours) return holds_line_bytes();
  return !collected || same_bytes();
}

bool gets_row(bool has_row, bool wanted, bool file_present, bool can_write_rows,
              const std::function<bool()>& row_is_vouched) {
  return !has_row && wanted && file_present && can_write_rows && row_is_vouched();
}

bool finishes_collected_move(const CollectedMove& move, const std::function<bool()>& holds_line_bytes) {
  return move.finish_moves && move.removes_sources && move.ours && move.file_present && move.moved &&
         move.collected && move.has_row && holds_line_bytes();
}

bool may_finish_set_aside(bool ours, bool finish_moves, bool moved, bool copy_has_row,
                          const std::function<bool()>& profile_gives_row) {
  return ours && finish_moves && moved && !copy_has_row && profile_gives_row();
}

namespace {

// The manifests a reconcile reads: the run's own only, or every manifest of the library.
std::vector<LibraryManifest> manifests_to_reconcile(const LibraryJournal& journal) {
  std::vector<LibraryManifest> found;
  if (journal.run_manifests_only) {
    for (const std::string& m : journal.run_manifests)
      if (!m.empty()) found.push_back({m, false, m});
  } else {
    found = gather_library_manifests(journal.dst_root, journal.journal_folders, journal.run_manifests);
  }
  return found;
}

// Sources from the set-aside folders are not filed by an ingest (a rescue from quarantine
// catalogues its file under the source it was first taken from).
FilingRoots filing_roots(const LibraryJournal& journal, const ReconcileProfile& profile, const CurrentDirs& cwd) {
  FilingRoots roots;
  roots.library = source_key(journal.collection_folder, cwd);
  for (std::string_view name : {QUARANTINE_ROOT_NAME, DOCUMENTS_ROOT_NAME})
    roots.set_aside.push_back(source_key(join_path(journal.dst_root, name), cwd));
  roots.set_aside.push_back(source_key(std::string(path_parent(get_messengers_dir(journal.dst_root, "app"))), cwd));
  roots.set_aside.push_back(source_key(get_history_dir(journal.dst_root), cwd));
  for (const ReconcileProfile::SetAsideRoot& r : profile.set_aside_roots)
    if (!r.folder.empty()) roots.kept_aside.emplace_back(source_key(r.folder, cwd), &r);
  return roots;
}

// The lines of one manifest that file into the library, each with the root it files into.
struct FilingLines {
  std::vector<ReadLine> lines;
  std::vector<const ReconcileProfile::SetAsideRoot*> roots;
};

// The reconcile of the catalog with the library's manifests: the renames folded, then each
// manifest's filing lines read, marked when this computer wrote them, and their files given rows
// and their interrupted moves finished.
class LibraryReconcile {
 public:
  LibraryReconcile(const LibraryJournal& journal, const ReconcileProfile& profile, AlreadyProcessedMap& done,
                   const std::function<void(const std::string&)>& log, ReconcileOutcome& outcome)
      : journal_(journal), profile_(profile), done_(done), log_(log), outcome_(outcome),
        catalog_(*journal.catalog) {}

  // The renames this computer journalled inside the collection (a restructuring killed before
  // its rows were written) move their rows, each only to a file that holds the bytes its line
  // names; a rename line of anyone else changes no row.
  void fold_own_renames(const std::vector<LibraryManifest>& found) {
    if (!journal_.run_manifests_only) {
      outcome_.rows_moved = fold_renames_of_this_computer(catalog_, found, journal_.collection_folder);
    }
    // The map of committed files was made before: the files of the rows that now name their
    // place count as committed too.
    if (outcome_.rows_moved > 0) {
      for (auto& [key, dst] : collect_already_processed_sources(catalog_, "", true)) done_.emplace(key, std::move(dst));
    }
  }

  void prepare_filing() {
    for (const std::string& m : journal_.run_manifests)
      if (!m.empty()) run_names_.insert(std::string(path_file_name(m)));
    cwd_ = process_current_dirs();
    roots_ = filing_roots(journal_, profile_, cwd_);
  }

  // One manifest at a time, so that a library of many batches is never held in memory at once.
  void reconcile_manifest(const LibraryManifest& found_manifest) {
    FilingLines filing = read_filing_lines(found_manifest.path);
    if (filing.lines.empty()) return;
    if (!rows_read_) read_rows();
    mark_own_lines(found_manifest, filing.lines);
    if (!belongs_to_this_catalog(ties_of(found_manifest, filing.lines))) return;  // none of its files is this catalog's
    // A clip follows its photo in the same run, so the photo is in this batch or has a row.
    std::set<std::pair<std::string, std::string>> batch_photo_stems;
    if (profile_.clips_follow_photos) {
      for (const ReadLine& l : filing.lines)
        if (is_photo_key(l.dst_key)) batch_photo_stems.insert(stem_key(l.dst_key));
    }
    // A sidecar travels with the photo or video of its stem: this computer's line of that file in
    // the batch, or a row, ties the sidecar to this catalog as a row of its own would.
    std::set<std::pair<std::string, std::string>> batch_media_stems;
    for (const ReadLine& l : filing.lines)
      if (l.ours && is_media_key(l.dst_key)) batch_media_stems.insert(stem_key(l.dst_key));
    batch_media_stems_ = &batch_media_stems;
    for (std::size_t i = 0; i < filing.lines.size(); ++i) {
      const ReadLine& l = filing.lines[i];
      if (key_inside(l.src_key, roots_.library)) {
        finish_set_aside_from_library(l, *filing.roots[i]);
        continue;
      }
      reconcile_filed_line(l, *filing.roots[i], batch_photo_stems);
    }
    batch_media_stems_ = nullptr;
  }

  // The rows are committed and the reconcile's counts logged.
  void report() {
    if (outcome_.catalogued > 0) catalog_.flush_pending();
    if (log_ && outcome_.catalogued > 0) {
      log_("📇 Catalogued " + std::to_string(outcome_.catalogued) +
           " file(s) an interrupted run had filed in the library without their catalog rows.");
    }
    if (log_ && outcome_.rows_moved > 0) {
      log_("📇 " + std::to_string(outcome_.rows_moved) +
           " catalog row(s) now name the place an interrupted restructuring had moved their file to.");
    }
  }

 private:
  FilingLines read_filing_lines(const std::string& manifest) const {
    FilingLines out;
    for (ReadLine& l : journal_lines(manifest, {"\"moved_atomic\"", "\"copied"}, is_filing_action, cwd_)) {
      if (const auto* root = roots_.filed_into(l.src_key, l.dst_key)) {
        out.lines.push_back(std::move(l));
        out.roots.push_back(root);
      }
    }
    return out;
  }

  // Which of its lines this computer wrote: only those may act on a file. A song's tag write,
  // journalled by this computer into the file its line placed, goes with the line.
  static void mark_own_lines(const LibraryManifest& found_manifest, std::vector<ReadLine>& lines) {
    std::unordered_map<std::string, JournalLine> ours = lines_of_this_computer(found_manifest);
    for (ReadLine& l : lines) {
      auto it = ours.find(line_identity(l.src, l.dst, l.action));
      if (it == ours.end()) continue;
      l.ours = true;
      l.trusted = it->second;
      const auto tag = ours.find(line_identity(l.dst, l.dst, TAG_WRITE_ACTION));
      if (tag != ours.end()) l.tag_written = tag_write_over(tag->second, l.trusted);
    }
  }

  ManifestTies ties_of(const LibraryManifest& found_manifest, const std::vector<ReadLine>& lines) const {
    ManifestTies ties;
    ties.run_own = run_names_.count(std::string(path_file_name(found_manifest.path))) != 0;
    ties.files_collected_source = std::any_of(lines.begin(), lines.end(), [&](const ReadLine& l) {
      return journal_.collected_keys.count(l.src_key) != 0;
    });
    ties.journalled_here = found_manifest.journalled_here;
    // Asked only when nothing else ties the manifest to this catalog.
    if (!ties.run_own && !ties.files_collected_source && !ties.journalled_here) {
      ties.line_ours_or_with_row = std::any_of(lines.begin(), lines.end(), [&](const ReadLine& l) {
        return l.ours || row_dsts_.count(l.dst_key) != 0;
      });
    }
    return ties;
  }

  // What the catalog knows: the sources and the destinations of its rows, and its photos by
  // folder and stem (a motion clip carries its photo's stem). Read once, when a manifest files
  // anything into the library.
  void read_rows() {
    rows_read_ = true;
    for (const auto& [src_key, dst] : collect_already_processed_sources(catalog_, "", false)) {
      row_srcs_.insert(src_key);
      if (dst.empty()) continue;
      std::string dst_key = source_key(dst, cwd_);
      if (profile_.clips_follow_photos && is_photo_key(dst_key)) row_photo_stems_.insert(stem_key(dst_key));
      if (is_media_key(dst_key)) row_media_stems_.insert(stem_key(dst_key));
      row_dsts_.insert(std::move(dst_key));
    }
  }

  bool has_row(const ReadLine& l) const { return row_dsts_.count(l.dst_key) != 0 || row_srcs_.count(l.src_key) != 0; }

  // A sidecar beside a photo or video of its stem that has a row or a line of this computer's in
  // the batch: it has no row of its own (the ingest writes none for a companion).
  bool sidecar_of_filed_file(const ReadLine& l) const {
    if (!is_sidecar_key(l.dst_key)) return false;
    const auto stem = stem_key(l.dst_key);
    return row_media_stems_.count(stem) != 0 || (batch_media_stems_ != nullptr && batch_media_stems_->count(stem) != 0);
  }

  // A line that files a file from outside the library: its row when it has none, then the last
  // step of its move when the move was killed before it.
  void reconcile_filed_line(const ReadLine& l, const ReconcileProfile::SetAsideRoot& root,
                            const std::set<std::pair<std::string, std::string>>& batch_photo_stems) {
    const std::string ext = lower_ext(l.dst);
    const auto is_clip_of_a_photo = [&] {
      const auto stem = stem_key(l.dst_key);
      return batch_photo_stems.count(stem) != 0 || row_photo_stems_.count(stem) != 0;
    };
    const bool wanted = profile_wants_row(profile_, ext, is_clip_of_a_photo);
    const std::string w = win_extended_path(l.dst);
    const auto st = regular_file(w);
    const bool collected = journal_.collected_keys.count(l.src_key) != 0;
    // The row says the file is its source's copy. A line of this computer's gives it while the
    // file holds the bytes the line put there; any other line (a copy on the library drive can
    // be written by anyone) only a row, and for a source of this run only when the file holds
    // that source's very bytes: the run then has it in the library already.
    const auto vouched = [&] {
      return row_is_vouched(l.ours, [&] { return holds_placed_bytes(l); }, collected,
                            [&] { return same_bytes(l.src, l.dst); });
    };
    if (gets_row(has_row(l), wanted, st.has_value(), static_cast<bool>(profile_.write_row), vouched)) {
      catalogue_filed_file(l, root, w, *st);
    }
    // A move killed between its line and the removal of its source: the run collected the
    // source again. Its bytes are in the library, so the move's last step is made here: only by
    // a moving run, for a move this computer journalled, while the library file holds the
    // line's bytes and the source the same (never the only copy).
    const CollectedMove move{journal_.finish_moves, journal_.removes_sources, l.ours,   st.has_value(),
                             l.action == "moved_atomic", collected, has_row(l) || sidecar_of_filed_file(l)};
    if (finishes_collected_move(move, [&] { return holds_line_bytes(l.dst, l.trusted); })) {
      std::string error;
      const MoveFinish finish = finish_interrupted_move(journal_.dst_root, l.src, l.dst, &error);
      if (finish == MoveFinish::removed) ++outcome_.finished_moves;
      log_finished(l, finish, error);
    }
  }

  void catalogue_filed_file(const ReadLine& l, const ReconcileProfile::SetAsideRoot& root, const std::string& w,
                            const struct stat& st) {
    const FiledLine f = filed_line(l, root, w, st);
    if (f.sha256.empty() || !profile_.write_row(f)) return;
    row_srcs_.insert(l.src_key);
    row_dsts_.insert(l.dst_key);
    if (profile_.clips_follow_photos && is_photo_key(l.dst_key)) row_photo_stems_.insert(stem_key(l.dst_key));
    if (is_media_key(l.dst_key)) row_media_stems_.insert(stem_key(l.dst_key));
    done_[l.src_key] = clean_display_path(l.dst);
    ++outcome_.catalogued;
  }

  // A library file moved into a folder that takes library files (a better edition of a song
  // took its place), killed before the move or the rows were done: while the library file still
  // holds the copy's bytes it goes, then the copy gets its row in place of the library file's.
  // Only a line this computer wrote moves a library file or changes its row, and only while the
  // copy holds the bytes the line put there: the history folder's copies can be written by
  // anyone who can write to the library drive.
  void finish_set_aside_from_library(const ReadLine& l, const ReconcileProfile::SetAsideRoot& root) {
    const auto profile_gives_row = [&] {
      return profile_.has_row && profile_.has_row(lower_ext(l.dst)) && static_cast<bool>(profile_.write_row);
    };
    if (!may_finish_set_aside(l.ours, journal_.finish_moves, l.action == "moved_atomic",
                              row_dsts_.count(l.dst_key) != 0, profile_gives_row)) {
      return;
    }
    const std::string w = win_extended_path(l.dst);
    const auto st = regular_file(w);
    if (!st || !holds_placed_bytes(l)) return;
    if (regular_file(win_extended_path(l.src))) {
      std::string error;
      const MoveFinish finish = finish_interrupted_move(journal_.dst_root, l.src, l.dst, &error);
      log_finished(l, finish, error);
      if (finish != MoveFinish::removed) return;
      ++outcome_.finished_moves;
    }
    FiledLine f = filed_line(l, root, w, *st);
    f.from_library = true;
    if (!f.sha256.empty() && profile_.write_row(f)) {
      row_dsts_.insert(l.dst_key);
      ++outcome_.catalogued;
    }
  }

  // What was read of the file a line files (its destination `w`, with the status `st`).
  FiledLine filed_line(const ReadLine& l, const ReconcileProfile::SetAsideRoot& root, const std::string& w,
                       const struct stat& st) const {
    FiledLine f;
    f.src = l.src;
    f.dst = l.dst;
    f.action = l.action;
    f.src_key = l.src_key;
    f.dst_key = l.dst_key;
    f.w_dst = w;
    f.kind = root.kind;
    f.root = root.folder;
    f.size = static_cast<std::int64_t>(st.st_size);
    // The hash the run itself records: a copy over the whole-hash limit keeps its head and tail.
    f.sha256 = is_copy_action(l.action) && f.size > profile_.whole_hash_max_bytes ? calc_head_tail_hash_16mb(w)
                                                                                   : calc_sha256(w);
    return f;
  }

  void log_finished(const ReadLine& l, MoveFinish finish, const std::string& error) const {
    if (finish == MoveFinish::removed && log_) {
      log_("♻️ Finished an interrupted move: '" + std::string(path_file_name(l.src)) + "' is already in " +
           (key_inside(l.dst_key, roots_.library) ? "the library" : "quarantine") + " as '" +
           std::string(path_file_name(l.dst)) + "'");
    } else if (finish == MoveFinish::failed && log_) {
      log_("⚠️ [RESUME] Could not remove the source of an interrupted move '" + std::string(path_file_name(l.src)) +
           "': " + error);
    }
  }

  const LibraryJournal& journal_;
  const ReconcileProfile& profile_;
  AlreadyProcessedMap& done_;
  const std::function<void(const std::string&)>& log_;
  ReconcileOutcome& outcome_;
  SQLiteCatalogEngine& catalog_;
  std::set<std::string> run_names_;
  CurrentDirs cwd_;
  FilingRoots roots_;
  bool rows_read_ = false;
  std::set<std::string> row_srcs_, row_dsts_;
  std::set<std::pair<std::string, std::string>> row_photo_stems_;
  std::set<std::pair<std::string, std::string>> row_media_stems_;
  const std::set<std::pair<std::string, std::string>>* batch_media_stems_ = nullptr;
};

}  // namespace

ReconcileOutcome reconcile_library_journal(const LibraryJournal& journal, const ReconcileProfile& profile,
                                           AlreadyProcessedMap& done,
                                           const std::function<void(const std::string&)>& log) {
  ReconcileOutcome outcome;
  if (journal.catalog == nullptr || journal.collection_folder.empty() || journal.dst_root.empty()) return outcome;
  const std::vector<LibraryManifest> found = manifests_to_reconcile(journal);
  if (found.empty()) return outcome;
  LibraryReconcile reconcile(journal, profile, done, log, outcome);
  reconcile.fold_own_renames(found);
  reconcile.prepare_filing();
  for (const LibraryManifest& m : found) reconcile.reconcile_manifest(m);
  reconcile.report();
  return outcome;
}

ReconcileOutcome catalogue_own_lines(const LibraryJournal& journal, const ReconcileProfile& profile, bool dry_run,
                                     AlreadyProcessedMap& done) {
  if (dry_run) return {};
  LibraryJournal own = journal;
  own.run_manifests_only = true;
  own.finish_moves = false;
  return reconcile_library_journal(own, profile, done);
}

ReconcileOutcome prepare_library_for_ingest(const LibraryJournal& journal, const ReconcileProfile& profile,
                                            const std::vector<std::string>& collected, bool dry_run,
                                            AlreadyProcessedMap& done,
                                            const std::function<void(const std::string&)>& log) {
  if (dry_run) return {};
  ReconcileOutcome outcome = reconcile_library_journal(journal, profile, done, log);
  std::vector<JournalCopy> copies;
  for (LibraryManifest& m : gather_library_manifests(journal.dst_root, journal.journal_folders, journal.run_manifests))
    copies.push_back({std::move(m.path), std::move(m.private_path)});
  outcome.staging_removed = sweep_tag_write_leftovers(copies, journal.collection_folder);
  outcome.staging_removed += sweep_staging_leftovers(staging_sweep_roots(journal.dst_root, journal.collection_folder),
                                                     collected, done);
  if (log && outcome.staging_removed > 0) log(staging_sweep_line(outcome.staging_removed));
  return outcome;
}

}  // namespace kestrix::run_journal
