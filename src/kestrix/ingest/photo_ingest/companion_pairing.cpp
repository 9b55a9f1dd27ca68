// The collected files sorted into main files and companions (companion_pairing.hpp).

#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

namespace {

bool is_media_ext(const std::string& ext) { return IMAGE_EXTS.count(ext) != 0 || VIDEO_EXTS.count(ext) != 0; }

std::vector<std::string> take(std::map<PairKey, std::vector<std::string>>& map, const PairKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return {};
  std::vector<std::string> out = std::move(it->second);
  map.erase(it);
  return out;
}

}  // namespace

CompanionPairing::CompanionPairing(PhotoIngestHost& host, const PhotoIngestParams& params,
                                   const PhotoIngestSeams& seams, EarlierRuns& earlier_runs)
    : host_(host), params_(params), seams_(seams), earlier_runs_(earlier_runs) {}

void CompanionPairing::pair() {
  for (const std::string& fp : params_.collected) files_by_folder[photo_pair_key(fp)].insert(lower_ext(fp));
  // A photo or video an interrupted part of the run filed and took away from its folder pairs with
  // the companions it left there, as it did when they were collected together: they go beside it
  // (the leftover pass), never on as files of their own.
  for (const auto& [key, destination] : params_.resumed_parent_by_stem) {
    if (auto it = files_by_folder.find(key); it != files_by_folder.end()) it->second.insert(lower_ext(destination));
  }

  check_disk_media = !params_.include_photos || !params_.include_videos;
  dir_media_stems_cache.clear();
  main_files.clear();

  const std::string orphan_dir = get_quarantine_dir(params_.dst_root, Q_ORPHAN_SIDECARS);
  for (const std::string& fp : params_.collected) {
    const PairKey key = photo_pair_key(fp);
    const std::string ext_low = lower_ext(fp);
    const std::set<std::string>& exts = files_by_folder[key];

    if (is_sidecar_ext(ext_low)) {
      if (sidecar_has_partner(ext_low, exts)) {
        auto& list = sidecar_map[key];
        if (list.empty()) sidecar_order.push_back(key);
        list.push_back(fp);
      } else if (check_disk_media && has_real_media_sibling_on_disk(fp, key)) {
        // Its photo or video was left out by the include options: the sidecar stays with it.
      } else if (!transfer::name_taken(win_extended_path(fp))) {
        // Gone since it was collected: the library reconcile finished its killed move.
      } else if (const std::optional<std::string> committed = earlier_runs_.committed_copy_of(fp)) {
        // An earlier run filed it beside its photo, which it took away: the same decision as
        // for a photo committed before, never a second copy among the orphans.
        earlier_runs_.finish_interrupted_move(fp, *committed);
      } else {
        host_.safe_transfer_file(fp, join_path(orphan_dir, path_file_name(fp)), params_.copy_only, "", params_.dry_run,
                                 params_.prof);
      }
      continue;
    }

    if (may_be_live_clip(ext_low, exts)) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(win_extended_path(fp), ec);
      bool small_enough = false;
      if (ec) {
        std::cerr << "[LIVE PHOTO STAT WARNING] '" << path_file_name(fp) << "': " << ec.message() << "\n";
      } else {
        small_enough = size <= static_cast<std::uintmax_t>(LIVE_PHOTO_MAX_BYTES);
      }
      if (small_enough) {
        const bool commercial =
            seams_.is_commercial ? seams_.is_commercial(fp) : is_commercial_cinema_or_series(fp, nullptr);
        if (!commercial) {
          auto& list = live_mov_map[key];
          if (list.empty()) live_mov_order.push_back(key);
          list.push_back(fp);
          continue;
        }
      }
    }
    main_files.push_back(fp);
  }
}

bool CompanionPairing::has_real_media_sibling_on_disk(const std::string& sidecar_fp, const PairKey& key) {
  auto it = dir_media_stems_cache.find(key.first);
  if (it == dir_media_stems_cache.end()) {
    std::set<std::string> stems;
    std::error_code ec;
    fs::directory_iterator dir(win_extended_path(path_parent(sidecar_fp)), ec);
    // A listing error ends the listing, keeping what was found before it.
    for (; !ec && dir != fs::directory_iterator(); dir.increment(ec)) {
      const std::string name = dir->path().filename().string();
      const PairKey entry_key = photo_pair_key(name);
      if (is_media_ext(lower_ext(name))) stems.insert(entry_key.second);
    }
    it = dir_media_stems_cache.emplace(key.first, std::move(stems)).first;
  }
  return it->second.count(key.second) != 0;
}

std::vector<std::string> CompanionPairing::take_clips(const PairKey& key) { return take(live_mov_map, key); }

std::vector<std::string> CompanionPairing::take_sidecars(const PairKey& key) { return take(sidecar_map, key); }

void CompanionPairing::move_companions(const PairKey& key, const std::string& folder,
                                      const std::function<std::string(const std::string&)>& name_for,
                                      const std::function<void(const std::string&)>& clip_placed) {
  const std::vector<std::string> clips = take_clips(key);
  const std::vector<std::string> sidecars = take_sidecars(key);
  for (const auto* list : {&clips, &sidecars}) {
    for (const std::string& c : *list) {
      const auto [ok, actual] =
          host_.safe_transfer_file(c, join_path(folder, name_for(c)), params_.copy_only, "", params_.dry_run, params_.prof);
      if (ok && clip_placed && list == &clips) clip_placed(actual);
    }
  }
}

void CompanionPairing::place_leftovers() {
  const std::string orphan_sc_dir = get_quarantine_dir(params_.dst_root, Q_ORPHAN_SIDECARS);
  const auto& done = params_.already_processed_srcs;
  // Clips of every group first, then sidecars; groups in the order they were first recorded
  // (groups put in the maps otherwise follow, in key order).
  auto in_order = [](const std::map<PairKey, std::vector<std::string>>& map, const std::vector<PairKey>& order) {
    std::vector<const std::pair<const PairKey, std::vector<std::string>>*> out;
    std::set<PairKey> seen;
    for (const PairKey& k : order) {
      auto it = map.find(k);
      if (it != map.end() && seen.insert(k).second) out.push_back(&*it);
    }
    for (const auto& entry : map)
      if (seen.count(entry.first) == 0) out.push_back(&entry);
    return out;
  };
  for (const auto& group_list : {in_order(live_mov_map, live_mov_order), in_order(sidecar_map, sidecar_order)}) {
    for (const auto* group : group_list) {
      const PairKey& key = group->first;
      const std::vector<std::string>& paths = group->second;
      if (failed_pair_keys.count(key) != 0) continue;
      const auto parent = params_.resumed_parent_by_stem.find(key);
      std::string resumed_p = parent == params_.resumed_parent_by_stem.end() ? "" : parent->second;
      // Companions go only beside a library file: a row or a line naming any other place (outside
      // the library, a link, a folder) sends them among the orphans instead.
      if (!resumed_p.empty()) {
        const int opened = open_library_file(params_.dst_root, resumed_p);
        if (opened < 0) {
          resumed_p.clear();
        } else {
          ::close(opened);
        }
      }
      for (const std::string& comp : paths) {
        if (!done.empty() && done.count(run_journal::source_key(comp)) != 0) {
          // Committed before (a row or a line names a library file with its bytes): it stays, or
          // loses its source when its move was killed.
          if (const std::optional<std::string> committed = earlier_runs_.committed_copy_of(comp)) {
            earlier_runs_.finish_interrupted_move(comp, *committed);
            continue;
          }
        }
        if (!transfer::name_taken(win_extended_path(comp))) continue;
        std::string dst;
        if (!resumed_p.empty()) {
          const std::string stem = split_stem_ext(path_file_name(resumed_p)).first;
          dst = join_path(path_parent(resumed_p), transfer::fit_component(stem, "", lower_ext(comp)));
        } else {
          dst = join_path(orphan_sc_dir, path_file_name(comp));
        }
        host_.safe_transfer_file(comp, dst, params_.copy_only, "", params_.dry_run, params_.prof);
      }
    }
  }
}

}  // namespace kestrix::photo_ingest
