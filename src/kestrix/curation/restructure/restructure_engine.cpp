#include "kestrix/curation/restructure/restructure_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestrix/curation/restructure/restructure_placement.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::restructure {

namespace {

constexpr std::array<std::string_view, 9> PROTECTED_PREFIXES = {
    "kestrix quarantine", "kestrix documents",  "kestrix messengers", "kestrix history", "kestrix audit",
    "kestrix_quarantine", "kestrix_documents", "kestrix_messengers", "kestrix_dedup"};

constexpr std::array<std::string_view, 2> SIDECAR_EXTS = {".xmp", ".aae"};

bool is_sidecar_ext(std::string_view ext) { return ext == SIDECAR_EXTS[0] || ext == SIDECAR_EXTS[1]; }
bool is_media_ext(std::string_view ext) { return IMAGE_EXTS.contains(ext) || VIDEO_EXTS.contains(ext); }

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && file_system_ops().stat(win_extended_path(path), &st) == 0 && S_ISREG(st.st_mode);
}

bool something_at(const std::string& path) {
  struct stat st {};
  return file_system_ops().lstat(win_extended_path(path), &st) == 0;
}

// One media or sidecar file found by the scan.
struct Found {
  std::string path;    // absolute plain path
  std::string folder;  // its folder, as walked
  std::string name;    // its own name
  std::string ext;     // lower-cased extension with its dot
  std::string key;     // pairing key: the folder exactly, a NUL, the stem lower-cased
};

std::string pairing_key(const std::string& folder, std::string_view name) {
  std::string key = folder;
  key.push_back('\0');
  key += unicode_lower(file_stem(name));
  return key;
}

// Top-down walk of the collection in byte order: media and sidecar files of every folder, a
// folder's files before anything below it. Not entered: dot folders, folders no scan enters,
// the program's output roots, links and mount points. Unlistable folders are passed over.
std::vector<Found> scan_collection(const std::string& collection) {
  std::vector<Found> found;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    auto& subs = folder.subfolders();
    std::erase_if(subs, [&](const platform::DirEntry& entry) {
      if (entry.name.starts_with('.')) return true;
      if (is_toxic_dir_name(entry.name)) return true;
      if (is_protected_folder_name(entry.name)) return true;
      if (entry.is_link) return true;
      platform::WalkStatus st;
      if (!folder.stat(entry, st)) {
        if (is_reparse_or_symlink_status(file_info_of_entry(st.is_symlink, st.is_mount_point))) return true;
      }
      return false;
    });
    for (const platform::DirEntry& file : folder.files()) {
      std::string ext = file_extension(file.name);
      if (!is_media_ext(ext) && !is_sidecar_ext(ext)) continue;
      Found f;
      f.path = platform::join_walk_path(folder.path(), file.name);
      f.folder = folder.path();
      f.name = file.name;
      f.ext = std::move(ext);
      f.key = pairing_key(f.folder, f.name);
      found.push_back(std::move(f));
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  platform::WalkOptions options;
  options.sorted = true;
  platform::walk_directory(collection, visitor, options);
  return found;
}

// Bottom-up removal of the empty folders below the collection (never the collection itself).
// Dot folders, output roots, links and mount points are neither entered nor removed; a folder
// that no scan enters (node_modules, ...) is removed when empty but not entered, so that the
// inner folders other programs keep there stay. Errors are passed over.
std::int64_t prune_empty_folders(const std::string& collection) {
  std::int64_t pruned = 0;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    if (folder.depth() > 0 && is_toxic_dir_name(folder.name())) {
      folder.subfolders().clear();
      return platform::WalkAction::proceed;
    }
    std::erase_if(folder.subfolders(), [](const platform::DirEntry& entry) {
      return entry.name.starts_with('.') || is_protected_folder_name(entry.name) || entry.is_link;
    });
    return platform::WalkAction::proceed;
  };
  visitor.after = [&](platform::WalkFolder& folder) {
    if (folder.depth() == 0) return platform::WalkAction::proceed;
    platform::Listing now;
    if (platform::list_folder_fd(folder.fd(), now)) return platform::WalkAction::proceed;
    if (now.count() != 0) return platform::WalkAction::proceed;
    if (::unlinkat(folder.parent_fd(), folder.name().c_str(), AT_REMOVEDIR) == 0) ++pruned;
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  platform::WalkOptions options;
  options.sorted = true;
  platform::walk_directory(collection, visitor, options);
  return pruned;
}

double seconds_now() { return platform::steady_clock().now(); }

// Library key -> the other texts under which rows of that file are stored (a form that is not
// the normalised one), so that the update reaches every row the look-up found.
using StoredForms = std::unordered_map<std::string, std::vector<std::string>>;

StoredForms read_stored_forms(SQLiteCatalogEngine& engine) {
  StoredForms forms;
  CatalogConnectionLock lock = engine.locked_connection();
  if (!lock) return forms;
  SQLite::Statement q(*lock.conn(),
                      "SELECT DISTINCT final_dst FROM catalog WHERE status = 'COMPLETED' AND final_dst IS NOT NULL "
                      "AND final_dst != '';");
  while (q.executeStep()) {
    std::string stored = q.getColumn(0).getString();
    std::string key = catalog::library_key(stored);
    if (key != stored) forms[std::move(key)].push_back(std::move(stored));
  }
  return forms;
}

// The run's catalog: open from the start of the moves to the end of the call, its collected
// changes written in batches and on every way out.
class CatalogSink {
 public:
  CatalogSink(std::unique_ptr<SQLiteCatalogEngine> engine, StoredForms forms, std::size_t batch)
      : engine_(std::move(engine)), forms_(std::move(forms)), batch_(batch == 0 ? 1 : batch) {}
  ~CatalogSink() { finish(); }

  bool open() const { return engine_ != nullptr; }
  void add(const std::string& old_path, const std::string& new_path, const std::optional<std::string>& location) {
    if (!engine_) return;
    pending_.push_back({old_path, new_path, location});
    if (!forms_.empty()) {
      if (auto it = forms_.find(catalog::library_key(old_path)); it != forms_.end()) {
        for (const std::string& stored : it->second) pending_.push_back({stored, new_path, location});
      }
    }
    if (pending_.size() >= batch_) flush();
  }
  void flush() {
    if (!engine_ || pending_.empty()) return;
    const double t0 = seconds_now();
    std::vector<CatalogMove> batch;
    batch.swap(pending_);
    engine_->update_final_dst_batch(batch);
    spent_ += seconds_now() - t0;
  }
  // Seconds spent writing changes.
  double spent() const { return spent_; }
  // Writes what is pending and closes the engine; safe to call more than once.
  void finish() noexcept {
    if (!engine_) return;
    try {
      flush();
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[RESTRUCTURE DB WRITE WARNING] ") + e.what());
    } catch (...) {
    }
    try {
      engine_->close();
    } catch (...) {
    }
    engine_.reset();
  }

 private:
  std::unique_ptr<SQLiteCatalogEngine> engine_;
  StoredForms forms_;
  std::size_t batch_;
  std::vector<CatalogMove> pending_;
  double spent_ = 0.0;
};

}  // namespace

void RestructureHost::log(const std::string& line) { write_stderr_line(line); }

void RestructureHost::manifest_entry(const std::string& original_src, const std::string& final_dst,
                                     const std::string& action, const run_journal::PlacedBytes& bytes) {
  run_journal::JournalAppender(journal()).append_placed(original_src, final_dst, action, bytes, /*dry_run=*/false);
}

bool is_protected_folder_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  for (std::string_view prefix : PROTECTED_PREFIXES) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

int clamp_layout(long long index) {
  if (index < LAYOUT_MIN) return LAYOUT_MIN;
  if (index > LAYOUT_MAX) return LAYOUT_MAX;
  return static_cast<int>(index);
}

int parse_layout_index(std::string_view text) {
  std::string_view t = unicode_strip(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size()) {
    throw InvalidArgumentError("invalid literal for int() with base 10: '" + std::string(text) + "'");
  }
  if (ec == std::errc::result_out_of_range) return t.front() == '-' ? LAYOUT_MIN : LAYOUT_MAX;
  return clamp_layout(value);
}

JsonValue RestructureResult::to_json() const {
  JsonValue out = JsonValue::object();
  out["total"] = total;
  out["moved"] = moved;
  out["unchanged"] = unchanged;
  out["errors"] = errors;
  out["pruned_dirs"] = pruned_dirs;
  out["dry_run"] = dry_run;
  out["cancelled"] = cancelled;
  out["manifest"] = manifest;
  out["target_struct_idx"] = target_struct_idx;
  return out;
}

std::string find_collection_catalog(const std::string& collection_dir) {
  const std::string parent = std::string(path_parent(collection_dir));
  const std::string name(path_file_name(path_without_trailing_slashes(collection_dir)));
  const std::string audit_dir = join_path(parent, AUDIT_REPORTS_FOLDER);
  try {
    const std::string found = CatalogLocator::resolve_existing_catalog_db(
        parent, name, "", std::vector<std::string>{collection_dir, audit_dir}, /*allow_any_fallback=*/false);
    if (is_regular_file(found)) return found;
  } catch (const std::exception&) {
    // A name the locator refuses: the fall-back names below still apply.
  }
  for (const std::string& candidate :
       {join_path(collection_dir, FALLBACK_CATALOG_NAME), join_path(parent, FALLBACK_CATALOG_NAME),
        join_path(audit_dir, FALLBACK_CATALOG_NAME)}) {
    if (is_regular_file(candidate)) return candidate;
  }
  return {};
}

std::string progress_text(double rate, std::string_view eta) {
  if (rate > 0.0) return fmt::format("{:.1f}/s | ETA: ~{}", rate, eta);
  return "ETA: ...";
}

namespace {

// Where a primary file belongs: its target folder and, for the place layouts, the place to
// record in the catalog.
struct Destination {
  std::string folder;
  std::optional<std::string> location;
};

// A companion moved ahead of its primary file, and where it is now.
struct PlacedCompanion {
  const Found* found;
  std::string at;
};

// One restructuring call. The stages run in this order over the state below, on the calling
// thread:
//   load_catalog                  the collection catalog's dates and places (and, for a real run,
//                                 the other forms its destinations are stored in);
//   scan                          the media and sidecar files of the collection;
//   sort_primaries_and_companions each file a primary file, a companion of one, or left alone;
//   start_manifest                the run manifest, for a real run with something to do;
//   move_files                    every primary file into its target folder, its companions with it;
//   write_catalog                 the catalog changes still pending, and the catalog closed;
//   prune_emptied_folders         the folders the moves left empty;
//   record_timings                the split of the call's time, when asked for.
// The catalog sink writes what it collected and closes on every way out of the moves, also when
// an error passes to the caller.
class RestructureRun {
 public:
  RestructureRun(RestructureHost& host, const std::string& collection_dir, long long target_struct_idx, bool dry_run,
                 const std::string& db_path, const ProgressCallback& progress_cb, const CancelCheck& cancel_check,
                 const RestructureOptions& options)
      : host_(host),
        db_path_(db_path),
        dry_run_(dry_run),
        progress_cb_(progress_cb),
        cancel_check_(cancel_check),
        options_(options),
        clock_(options.clock != nullptr ? *options.clock : platform::steady_clock()),
        t_start_(seconds_now()) {
    result_.dry_run = dry_run;
    result_.target_struct_idx = clamp_layout(target_struct_idx);
    layout_ = result_.target_struct_idx;
    collection_ = win_extended_path(clean_display_path(collection_dir));
    parent_ = std::string(path_parent(collection_));
  }
  RestructureRun(const RestructureRun&) = delete;
  RestructureRun& operator=(const RestructureRun&) = delete;

  RestructureResult run() {
    // No other run files into the library while its collection is re-filed: refused (thrown to
    // the caller) before the catalog or a file is touched.
    if (!dry_run_) hold_library();
    load_catalog();
    scan();
    sort_primaries_and_companions();
    start_manifest();
    move_files();
    write_catalog();
    prune_emptied_folders();
    record_timings();
    return result_;
  }

 private:
  void hold_library() {
    try {
      library_ = run_journal::hold_library_for_run(parent_);
    } catch (const run_journal::LibraryInUse& e) {
      host_.log(e.what());
      throw;
    }
  }
  void load_catalog();
  void scan() { all_found_ = scan_collection(collection_); }
  void sort_primaries_and_companions();
  void start_manifest();
  void move_files();
  // One primary file: left where it is, counted as a move (dry run), or moved with its companions.
  void refile(const Found& f);
  // The catalog's date and place of a file ("" for none).
  std::pair<std::string, std::string> catalog_date_and_place(const Found& f) const;
  Destination destination_of(const Found& f);
  // The companions of `f`'s key, taken out of the map so that each moves once.
  std::vector<const Found*> take_companions(const Found& f);
  void move_with_companions(const Found& f, const Destination& dest, const std::vector<const Found*>& companions);
  // The first folder below the collection on the way to `folder` that is a link ("" for none).
  // A link there is refused as the ingest refuses one: nothing is moved through it, once
  // reported, and the files bound for it stay where they are.
  std::string refused_link_on_the_way(const std::string& folder);
  // The companions that are still there go first, into `target_dir` under `planned_stem`.
  std::vector<PlacedCompanion> move_companions_ahead(const std::vector<const Found*>& companions,
                                                     const std::string& target_dir, const std::string& planned_stem);
  // After the primary file moved to `moved_to`: the companions take its stem and are counted.
  void companions_follow(std::vector<PlacedCompanion>& placed, const std::string& target_dir,
                         const std::string& planned_stem, const std::string& moved_to,
                         const std::optional<std::string>& location);
  // After the primary file failed to move: the companions go back beside it.
  void companions_go_back(const std::vector<PlacedCompanion>& placed);
  void report_progress(std::int64_t done);
  void write_catalog();
  void prune_emptied_folders();
  void record_timings();

  RestructureHost& host_;
  const std::string& db_path_;
  const bool dry_run_;
  const ProgressCallback& progress_cb_;
  const CancelCheck& cancel_check_;
  const RestructureOptions& options_;
  const platform::Clock& clock_;

  RestructureResult result_;
  int layout_ = 0;
  std::string collection_;
  std::string parent_;
  // The lock of the library (the collection's parent), held for the whole run.
  LibraryLock library_;

  // The catalog as read; the engine passes to the sink when the moves begin.
  std::unique_ptr<SQLiteCatalogEngine> engine_;
  LibraryMetadataMap catalog_meta_;
  StoredForms stored_forms_;

  // The scan, and its files sorted (pointers into all_found_).
  std::vector<Found> all_found_;
  std::unordered_map<std::string, std::vector<const Found*>> companions_by_key_;
  std::vector<const Found*> primary_files_;

  // The moves: made when they begin, so that the estimate starts with them.
  std::optional<PlacementRun> placement_;
  std::optional<LiveEtaTracker> tracker_;
  std::optional<double> last_report_;
  std::optional<CatalogSink> catalog_;
  // Target folders refused for being links (plain paths), each reported once.
  std::set<std::string> refused_folders_;

  // Clock readings and seconds of the timings.
  double t_start_ = 0.0;
  double catalog_sec_ = 0.0;
  double t_planned_ = 0.0;
  double t_moved_ = 0.0;
  double catalog_in_loop_ = 0.0;
  double t_synced_ = 0.0;
};

void RestructureRun::load_catalog() {
  const std::string catalog_path = db_path_.empty() ? find_collection_catalog(collection_) : db_path_;
  if (catalog_path.empty() || !is_regular_file(catalog_path)) return;
  const double t0 = seconds_now();
  try {
    engine_ = std::make_unique<SQLiteCatalogEngine>(catalog_path);
    // A restructuring killed between its renames and their rows left rows naming old paths:
    // they take the paths this computer journalled for their files before anything is planned
    // (a line planted in the library's history folder re-points no row).
    if (!dry_run_) {
      const std::int64_t folded = run_journal::fold_journalled_moves(*engine_, parent_, {host_.journal_folders(), {}},
                                                                     clean_display_path(collection_));
      if (folded > 0) {
        std::cerr << "[RESTRUCTURE] " << folded
                  << " catalog row(s) now name the place an interrupted restructuring had moved their file to\n"
                  << std::flush;
      }
    }
    catalog_meta_ = engine_->get_completed_library_metadata();
    if (!dry_run_) stored_forms_ = read_stored_forms(*engine_);
  } catch (const std::exception& e) {
    std::cerr << "[RESTRUCTURE DB LOAD WARNING] " << e.what() << "\n" << std::flush;
    engine_.reset();
    catalog_meta_.clear();
  }
  catalog_sec_ += seconds_now() - t0;
}

void RestructureRun::sort_primaries_and_companions() {
  std::unordered_map<std::string, std::set<std::string>> exts_by_key;
  for (const Found& f : all_found_) exts_by_key[f.key].insert(f.ext);
  for (const Found& f : all_found_) {
    const std::set<std::string>& exts = exts_by_key[f.key];
    if (is_sidecar_ext(f.ext) && std::any_of(exts.begin(), exts.end(), [](const auto& e) { return is_media_ext(e); })) {
      companions_by_key_[f.key].push_back(&f);
    } else if (f.ext == ".mov" &&
               std::any_of(exts.begin(), exts.end(), [](const auto& e) { return IMAGE_EXTS.contains(e); })) {
      struct stat st {};
      if (file_system_ops().stat(win_extended_path(f.path), &st) == 0 &&
          static_cast<std::uint64_t>(st.st_size) <= MOTION_CLIP_MAX_BYTES) {
        companions_by_key_[f.key].push_back(&f);
      } else {
        primary_files_.push_back(&f);
      }
    } else if (is_media_ext(f.ext)) {
      primary_files_.push_back(&f);
    }
    // A sidecar without a media file of its key stays where it is, counted nowhere.
  }
  result_.total = static_cast<std::int64_t>(primary_files_.size());
}

void RestructureRun::start_manifest() {
  if (dry_run_ || result_.total == 0) return;
  const std::string man = host_.start_new_manifest(parent_);
  if (!man.empty()) {
    result_.manifest = man;
    host_.set_phase_manifest(std::string(RESTRUCTURE_PHASE), man);
  }
}

void RestructureRun::move_files() {
  t_planned_ = seconds_now();
  placement_.emplace(host_, collection_);
  tracker_.emplace(result_.total, [&host = host_] { return host.pause_total_sec(); }, 1.5, 3, clock_);
  catalog_.emplace(dry_run_ ? nullptr : std::move(engine_), std::move(stored_forms_), options_.catalog_batch_moves);
  engine_.reset();
  std::int64_t n = 0;
  for (const Found* item : primary_files_) {
    ++n;
    if (cancel_check_ && cancel_check_()) {
      result_.cancelled = true;
      break;
    }
    refile(*item);
    report_progress(n);
  }
  t_moved_ = seconds_now();
}

void RestructureRun::refile(const Found& f) {
  const Destination dest = destination_of(f);
  const std::vector<const Found*> companions = take_companions(f);
  if (path_comparison_key(f.folder, NATIVE_PATH_STYLE) == path_comparison_key(dest.folder, NATIVE_PATH_STYLE)) {
    ++result_.unchanged;
  } else if (!refused_link_on_the_way(dest.folder).empty()) {
    // The file and its companions stay where they are, and so do their catalog rows.
    ++result_.errors;
  } else if (dry_run_) {
    placement_->_unique_target(dest.folder, f.name, f.path);
    result_.moved += 1 + static_cast<std::int64_t>(companions.size());
  } else {
    move_with_companions(f, dest, companions);
  }
}

std::pair<std::string, std::string> RestructureRun::catalog_date_and_place(const Found& f) const {
  if (catalog_meta_.empty()) return {};
  const auto it = catalog_meta_.find(catalog::library_key(f.path));
  if (it == catalog_meta_.end()) return {};
  return {it->second.first, it->second.second};
}

Destination RestructureRun::destination_of(const Found& f) {
  const auto [db_date, db_loc] = catalog_date_and_place(f);
  const YearMonth ym = placement_->_parse_year_month(f.path, db_date);
  Destination dest{join_path(collection_, ym.year), std::nullopt};
  switch (layout_) {
    case 0:
      dest.folder = join_path(dest.folder, ym.month);
      break;
    case 1:
      dest.folder = join_path(dest.folder, VIDEO_EXTS.contains(f.ext) ? "Videos" : "Pictures");
      break;
    case 2:
    case 3: {
      const PlaceChoice place = placement_->_resolve_location(f.path, db_loc);
      dest.location = place.record;
      if (layout_ == 3) dest.folder = join_path(dest.folder, ym.month);
      dest.folder = join_path(dest.folder, place.folder);
      break;
    }
    default:
      break;
  }
  return dest;
}

std::vector<const Found*> RestructureRun::take_companions(const Found& f) {
  std::vector<const Found*> companions;
  if (auto it = companions_by_key_.find(f.key); it != companions_by_key_.end()) {
    companions = std::move(it->second);
    companions_by_key_.erase(it);
  }
  return companions;
}

std::string RestructureRun::refused_link_on_the_way(const std::string& folder) {
  const transfer::LibraryRoot root{collection_, 0};
  const std::string first = transfer::library_link_folder(win_extended_path(folder), root);
  struct stat st {};
  if (file_system_ops().lstat(win_extended_path(first), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  if (refused_folders_.insert(first).second) {
    // The ingest's line for a link that leads out of the library; a link to another of the
    // library's folders is refused too (the catalog would name the file where it is not), with
    // a line of its own.
    const std::string library = clean_display_path(parent_);
    if (!real_place_within(win_extended_path(first), real_folder_path(win_extended_path(parent_)))) {
      host_.log(transfer::library_link_refused_line(first, library));
    } else {
      host_.log("\u2716 [LIBRARY LINK REFUSED] " + t_text(host_.lang(), "restruct_link_refused", {{"folder", first}}));
    }
  }
  return first;
}

void RestructureRun::move_with_companions(const Found& f, const Destination& dest,
                                          const std::vector<const Found*>& companions) {
  // The companions go first, under the stem the file is about to take, and the file follows:
  // a run stopped between the two leaves the companions in the target folder, where the
  // file lands beside them when the run is made again (the other order would leave them
  // behind for good, beside nothing of their key).
  const TargetChoice target = placement_->_unique_target(dest.folder, f.name, f.path);
  const std::string planned_stem = file_stem(path_file_name(path_without_trailing_slashes(target.path)));
  std::vector<PlacedCompanion> placed = move_companions_ahead(companions, dest.folder, planned_stem);
  const MoveResult moved = placement_->_atomic_move_one(f.path, target);
  if (moved.first) {
    ++result_.moved;
    catalog_->add(f.path, moved.second, dest.location);
    companions_follow(placed, dest.folder, planned_stem, moved.second, dest.location);
  } else {
    ++result_.errors;
    companions_go_back(placed);
  }
}

std::vector<PlacedCompanion> RestructureRun::move_companions_ahead(const std::vector<const Found*>& companions,
                                                                   const std::string& target_dir,
                                                                   const std::string& planned_stem) {
  std::vector<PlacedCompanion> placed;
  for (const Found* comp : companions) {
    if (!something_at(comp->path)) continue;
    const TargetChoice target = placement_->_unique_target(target_dir, planned_stem + comp->ext, comp->path);
    const MoveResult c = placement_->_atomic_move_one(comp->path, target);
    if (c.first) {
      placed.push_back({comp, c.second});
    } else {
      ++result_.errors;
    }
  }
  return placed;
}

void RestructureRun::companions_follow(std::vector<PlacedCompanion>& placed, const std::string& target_dir,
                                       const std::string& planned_stem, const std::string& moved_to,
                                       const std::optional<std::string>& location) {
  const std::string new_stem = file_stem(path_file_name(path_without_trailing_slashes(moved_to)));
  for (PlacedCompanion& comp : placed) {
    if (new_stem != planned_stem) {
      // The file took another name than planned (taken meanwhile): its companions follow.
      const TargetChoice target = placement_->_unique_target(target_dir, new_stem + comp.found->ext, comp.at);
      const MoveResult again = placement_->_atomic_move_one(comp.at, target);
      if (again.first) comp.at = again.second;
    }
    ++result_.moved;
    catalog_->add(comp.found->path, comp.at, location);
  }
}

void RestructureRun::companions_go_back(const std::vector<PlacedCompanion>& placed) {
  // A file that did not move keeps its companions beside it: they go back.
  for (const PlacedCompanion& comp : placed) {
    const TargetChoice home = placement_->_unique_target(comp.found->folder, comp.found->name, comp.at);
    const MoveResult back = placement_->_atomic_move_one(comp.at, home);
    if (!back.first) {
      ++result_.errors;
      catalog_->add(comp.found->path, comp.at, std::nullopt);
    }
  }
}

void RestructureRun::report_progress(std::int64_t done) {
  const double now = clock_.now();
  if (progress_cb_ && (done == result_.total || !last_report_ || now - *last_report_ >= PROGRESS_INTERVAL_SEC)) {
    last_report_ = now;
    const EtaUpdate upd = tracker_->update(done);
    progress_cb_(done, result_.total, progress_text(upd.rate, upd.eta));
  }
}

void RestructureRun::write_catalog() {
  catalog_in_loop_ = catalog_->spent();
  catalog_->finish();
  t_synced_ = seconds_now();
}

void RestructureRun::prune_emptied_folders() {
  if (dry_run_ || result_.cancelled) return;
  // A run that finds every file already in its place is the run made again after one that was
  // stopped after its last move: it does that run's pruning, so that no folder its moves emptied
  // stays behind.
  const bool layout_complete = result_.moved == 0 && result_.errors == 0 && result_.total > 0;
  if (result_.moved > 0 || layout_complete) {
    result_.pruned_dirs = prune_empty_folders(collection_);
    return;
  }
  // Nothing moved: the folders made for moves that then failed go again when they stayed empty.
  if (!placement_ || placement_->made_folders().empty()) return;
  std::vector<std::string> made;
  for (const std::string& w_folder : placement_->made_folders()) made.push_back(clean_display_path(w_folder));
  prune_emptied_dirs(made, {clean_display_path(collection_)});
}

void RestructureRun::record_timings() {
  if (options_.timings == nullptr) return;
  RestructureTimings& t = *options_.timings;
  t.catalog = catalog_sec_ + catalog_in_loop_ + (t_synced_ - t_moved_);
  t.scan_and_plan = t_planned_ - t_start_ - catalog_sec_;
  t.moves = t_moved_ - t_planned_ - catalog_in_loop_;
  t.pruning = seconds_now() - t_synced_;
}

}  // namespace

RestructureResult restructure_library_folders(RestructureHost& host, const std::string& collection_dir,
                                              long long target_struct_idx, bool dry_run, const std::string& db_path,
                                              const ProgressCallback& progress_cb, const CancelCheck& cancel_check,
                                              const RestructureOptions& options) {
  // An empty folder would stand for the process's working folder: refused before anything.
  if (collection_dir.empty()) throw InvalidArgumentError("The collection folder is empty.");
  RestructureRun run(host, collection_dir, target_struct_idx, dry_run, db_path, progress_cb, cancel_check, options);
  return run.run();
}

}  // namespace kestrix::restructure
