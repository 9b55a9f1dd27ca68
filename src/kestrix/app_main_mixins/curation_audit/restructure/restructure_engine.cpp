#include "kestrix/app_main_mixins/curation_audit/restructure/restructure_engine.hpp"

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
#include <vector>

#include <fmt/format.h>

#include "kestrix/app_main_mixins/curation_audit/restructure/restructure_placement.hpp"
#include "kestrix/catalog_reports/catalog/catalog_locator.hpp"
#include "kestrix/catalog_reports/catalog/catalog_paths.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/links.hpp"
#include "kestrix/io_atomic/live_eta.hpp"
#include "kestrix/io_atomic/paths.hpp"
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
  const std::string parent(path_parent(collection_dir));
  const std::string name(base_name(collection_dir));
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

RestructureResult restructure_library_folders(RestructureHost& host, const std::string& collection_dir,
                                              long long target_struct_idx, bool dry_run, const std::string& db_path,
                                              const ProgressCallback& progress_cb, const CancelCheck& cancel_check,
                                              const RestructureOptions& options) {
  // An empty folder would stand for the process's working folder: refused before anything.
  if (collection_dir.empty()) throw InvalidArgumentError("The collection folder is empty.");

  const double t_start = seconds_now();
  RestructureResult result;
  result.dry_run = dry_run;
  result.target_struct_idx = clamp_layout(target_struct_idx);
  const int layout = result.target_struct_idx;
  const std::string collection = win_extended_path(clean_display_path(collection_dir));
  const std::string parent(path_parent(collection));

  // ---- the catalog
  double catalog_sec = 0.0;
  const std::string catalog_path = db_path.empty() ? find_collection_catalog(collection) : db_path;
  std::unique_ptr<SQLiteCatalogEngine> engine;
  LibraryMetadataMap catalog_meta;
  StoredForms stored_forms;
  if (!catalog_path.empty() && is_regular_file(catalog_path)) {
    const double t0 = seconds_now();
    try {
      engine = std::make_unique<SQLiteCatalogEngine>(catalog_path);
      catalog_meta = engine->get_completed_library_metadata();
      if (!dry_run) stored_forms = read_stored_forms(*engine);
    } catch (const std::exception& e) {
      std::cerr << "[RESTRUCTURE DB LOAD WARNING] " << e.what() << "\n" << std::flush;
      engine.reset();
      catalog_meta.clear();
    }
    catalog_sec += seconds_now() - t0;
  }

  // ---- the scan, and the files sorted into primaries and companions
  const std::vector<Found> all_found = scan_collection(collection);
  std::unordered_map<std::string, std::set<std::string>> exts_by_key;
  for (const Found& f : all_found) exts_by_key[f.key].insert(f.ext);
  std::unordered_map<std::string, std::vector<const Found*>> companions_by_key;
  std::vector<const Found*> primary_files;
  for (const Found& f : all_found) {
    const std::set<std::string>& exts = exts_by_key[f.key];
    if (is_sidecar_ext(f.ext) && std::any_of(exts.begin(), exts.end(), [](const auto& e) { return is_media_ext(e); })) {
      companions_by_key[f.key].push_back(&f);
    } else if (f.ext == ".mov" &&
               std::any_of(exts.begin(), exts.end(), [](const auto& e) { return IMAGE_EXTS.contains(e); })) {
      struct stat st {};
      if (file_system_ops().stat(win_extended_path(f.path), &st) == 0 &&
          static_cast<std::uint64_t>(st.st_size) <= MOTION_CLIP_MAX_BYTES) {
        companions_by_key[f.key].push_back(&f);
      } else {
        primary_files.push_back(&f);
      }
    } else if (is_media_ext(f.ext)) {
      primary_files.push_back(&f);
    }
    // A sidecar without a media file of its key stays where it is, counted nowhere.
  }
  const auto total_items = static_cast<std::int64_t>(primary_files.size());
  result.total = total_items;

  // ---- the manifest
  if (!dry_run && total_items > 0) {
    const std::string man = host.start_new_manifest(parent);
    if (!man.empty()) {
      result.manifest = man;
      host.set_phase_manifest(std::string(RESTRUCTURE_PHASE), man);
    }
  }

  const double t_planned = seconds_now();
  PlacementRun run(host, collection);
  const platform::Clock& clock = options.clock != nullptr ? *options.clock : platform::steady_clock();
  LiveEtaTracker tracker(total_items, [&host] { return host.pause_total_sec(); }, 1.5, 3, clock);
  std::optional<double> last_report;

  // ---- the moves; the catalog sink writes what it collected and closes on every way out
  CatalogSink catalog(dry_run ? nullptr : std::move(engine), std::move(stored_forms), options.catalog_batch_moves);
  engine.reset();
  std::int64_t n = 0;
  for (const Found* item : primary_files) {
    ++n;
    if (cancel_check && cancel_check()) {
      result.cancelled = true;
      break;
    }
    const Found& f = *item;
    std::string db_date, db_loc;
    if (!catalog_meta.empty()) {
      const auto it = catalog_meta.find(catalog::library_key(f.path));
      if (it != catalog_meta.end()) {
        db_date = it->second.first;
        db_loc = it->second.second;
      }
    }
    const YearMonth ym = run._parse_year_month(f.path, db_date);
    std::optional<std::string> new_location;
    std::string target_dir = join_path(collection, ym.year);
    switch (layout) {
      case 0:
        target_dir = join_path(target_dir, ym.month);
        break;
      case 1:
        target_dir = join_path(target_dir, VIDEO_EXTS.contains(f.ext) ? "Videos" : "Pictures");
        break;
      case 2:
      case 3: {
        const PlaceChoice place = run._resolve_location(f.path, db_loc);
        new_location = place.record;
        if (layout == 3) target_dir = join_path(target_dir, ym.month);
        target_dir = join_path(target_dir, place.folder);
        break;
      }
      default:
        break;
    }

    std::vector<const Found*> companions;
    if (auto it = companions_by_key.find(f.key); it != companions_by_key.end()) {
      companions = std::move(it->second);
      companions_by_key.erase(it);
    }

    if (path_comparison_key(f.folder, NATIVE_PATH_STYLE) == path_comparison_key(target_dir, NATIVE_PATH_STYLE)) {
      ++result.unchanged;
    } else if (dry_run) {
      run._unique_target(target_dir, f.name, f.path);
      result.moved += 1 + static_cast<std::int64_t>(companions.size());
    } else {
      // The companions go first, under the stem the file is about to take, and the file follows:
      // a run stopped between the two leaves the companions in the target folder, where the
      // file lands beside them when the run is made again (the other order would leave them
      // behind for good, beside nothing of their key).
      const TargetChoice target = run._unique_target(target_dir, f.name, f.path);
      const std::string planned_stem = file_stem(base_name(target.path));
      std::vector<std::pair<const Found*, std::string>> placed;
      for (const Found* comp : companions) {
        if (!something_at(comp->path)) continue;
        const MoveResult c =
            run._atomic_move_one(comp->path, run._unique_target(target_dir, planned_stem + comp->ext, comp->path));
        if (c.first) {
          placed.emplace_back(comp, c.second);
        } else {
          ++result.errors;
        }
      }
      const MoveResult moved = run._atomic_move_one(f.path, target);
      if (moved.first) {
        ++result.moved;
        catalog.add(f.path, moved.second, new_location);
        const std::string new_stem = file_stem(base_name(moved.second));
        for (auto& [comp, at] : placed) {
          if (new_stem != planned_stem) {
            // The file took another name than planned (taken meanwhile): its companions follow.
            const MoveResult again = run._atomic_move_one(at, run._unique_target(target_dir, new_stem + comp->ext, at));
            if (again.first) at = again.second;
          }
          ++result.moved;
          catalog.add(comp->path, at, new_location);
        }
      } else {
        ++result.errors;
        // A file that did not move keeps its companions beside it: they go back.
        for (const auto& [comp, at] : placed) {
          const MoveResult back =
              run._atomic_move_one(at, run._unique_target(comp->folder, comp->name, at));
          if (!back.first) {
            ++result.errors;
            catalog.add(comp->path, at, std::nullopt);
          }
        }
      }
    }

    const double now = clock.now();
    if (progress_cb && (n == total_items || !last_report || now - *last_report >= PROGRESS_INTERVAL_SEC)) {
      last_report = now;
      const EtaUpdate upd = tracker.update(n);
      progress_cb(n, total_items, progress_text(upd.rate, upd.eta));
    }
  }

  const double t_moved = seconds_now();
  const double catalog_in_loop = catalog.spent();
  catalog.finish();
  const double t_synced = seconds_now();
  if (!dry_run && !result.cancelled && result.moved > 0) result.pruned_dirs = prune_empty_folders(collection);
  if (options.timings != nullptr) {
    RestructureTimings& t = *options.timings;
    t.catalog = catalog_sec + catalog_in_loop + (t_synced - t_moved);
    t.scan_and_plan = t_planned - t_start - catalog_sec;
    t.moves = t_moved - t_planned - catalog_in_loop;
    t.pruning = seconds_now() - t_synced;
  }
  return result;
}

}  // namespace kestrix::restructure
