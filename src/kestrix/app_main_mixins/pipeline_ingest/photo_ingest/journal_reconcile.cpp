// Library files a killed run journalled but never catalogued (photo_ingest_run.hpp).
//
// The grouped commit writes a group's manifest lines before it catalogues the group's files, and
// the catalog commits its rows in batches; a process killed in between leaves files in the library
// with their lines but without rows. A resume would skip them (their lines count as committed)
// and never write the rows, so a later exact copy of one would be filed as a new photo; a plain
// run, whose map of committed files comes from the catalog alone, would file them a second time.
//
// So before anything else the run reads the manifests of the library: every batch manifest in its
// history folder, and the run's own manifest (on a resume, the interrupted run's). A line gets its
// row here, as the line says (its source, its destination), when
//   - it files a file from outside into the library (a move or a copy, the destination strictly
//     inside the collection folder, the source outside it and outside the set-aside folders),
//   - neither its destination nor its source has a row,
//   - the destination is a regular file (never a link or a folder), a photo or video and not a
//     companion (sidecars and Live-Photo clips follow their photo without rows of their own),
//   - and the manifest belongs to this catalog: the run's own, or one of whose library files this
//     catalog has a row (a library shared by the catalogs of several clients keeps each apart).
// The row's figures are read from the library file: its size, its SHA-256 and pre-hash, its date,
// place and camera. Lines with rows cost one set lookup each; only lines without a row touch the
// disk, so a run over a library with nothing to mend hashes nothing.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/transfer/safe_transfer.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/hashes.hpp"
#include "kestrix/io_atomic/json_text.hpp"
#include "kestrix/io_atomic/output_dirs.hpp"
#include "kestrix/io_atomic/paths.hpp"

namespace kestrix::photo_ingest {

namespace {

struct JournalLine {
  std::string src;  // display form, as the line holds it
  std::string dst;
  std::string action;
  std::string src_key;  // run_journal::source_key of each
  std::string dst_key;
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

// The filing lines of a manifest (moves and copies with both paths); unreadable lines are passed
// over, as every reader of a manifest that may end in a torn line does.
std::vector<JournalLine> filing_lines(const std::string& manifest, const CurrentDirs& cwd) {
  std::vector<JournalLine> out;
  std::string bytes;
  try {
    bytes = read_file_bytes(manifest);
  } catch (const std::exception&) {
    return out;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + at, end - at);
    at = end + 1;
    // Most lines of a library's manifests are of other kinds: they are not parsed.
    if (line.find("\"moved_atomic\"") == std::string_view::npos && line.find("\"copied") == std::string_view::npos) {
      continue;
    }
    try {
      const JsonValue v = json_loads(line);
      if (!v.is_object()) continue;
      const auto src = v.find("original_src"), dst = v.find("final_dst"), action = v.find("action");
      if (src == v.end() || dst == v.end() || action == v.end() || !src->is_string() || !dst->is_string() ||
          !action->is_string()) {
        continue;
      }
      JournalLine l{src->get<std::string>(), dst->get<std::string>(), action->get<std::string>(), {}, {}};
      if (l.src.empty() || l.dst.empty() || !is_filing_action(l.action)) continue;
      l.src_key = run_journal::source_key(l.src, cwd);
      l.dst_key = run_journal::source_key(l.dst, cwd);
      out.push_back(std::move(l));
    } catch (const std::exception&) {
      continue;
    }
  }
  return out;
}

// (folder key, lower-case stem) of a destination key.
std::pair<std::string, std::string> stem_key(const std::string& dst_key) {
  std::string stem = split_stem_ext(path_file_name(dst_key)).first;
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {std::string(path_parent(dst_key)), std::move(stem)};
}

}  // namespace

std::vector<std::string> library_manifests(const std::string& dst_root, const std::vector<std::string>& run_manifests) {
  std::vector<std::string> out;
  const std::string history = get_history_dir(dst_root);
  if (!history.empty()) {
    if (DIR* dir = ::opendir(win_extended_path(history).c_str())) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 15 && name.rfind("manifest_", 0) == 0 && name.compare(name.size() - 6, 6, ".jsonl") == 0) {
          names.push_back(name);
        }
      }
      ::closedir(dir);
      // Their names carry their start times: the oldest batch first.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) out.push_back(join_path(history, name));
    }
  }
  for (const std::string& m : run_manifests)
    if (!m.empty()) out.push_back(m);
  // A manifest named twice (a run resumed from the history folder's copy itself) is read once.
  std::set<std::string> seen;
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&seen](const std::string& m) { return !seen.insert(run_journal::source_key(m)).second; }),
            out.end());
  return out;
}

void PhotoIngestRun::_catalogue_journalled_files() {
  if (params_.dry_run || params_.catalog_db == nullptr || params_.collection_folder.empty() ||
      params_.dst_root.empty()) {
    return;
  }
  const std::vector<std::string> manifests = library_manifests(params_.dst_root, params_.run_manifests);
  if (manifests.empty()) return;
  const std::set<std::string> run_keys = [&] {
    std::set<std::string> keys;
    for (const std::string& m : params_.run_manifests)
      if (!m.empty()) keys.insert(run_journal::source_key(m));
    return keys;
  }();

  const CurrentDirs cwd = process_current_dirs();
  const std::string library = run_journal::source_key(params_.collection_folder, cwd);
  // Sources from the set-aside folders are not filed by an ingest (a rescue from quarantine
  // catalogues its file under the source it was first taken from).
  std::vector<std::string> set_aside;
  for (std::string_view name : {QUARANTINE_ROOT_NAME, DOCUMENTS_ROOT_NAME})
    set_aside.push_back(run_journal::source_key(join_path(params_.dst_root, name)));
  set_aside.push_back(run_journal::source_key(std::string(path_parent(get_messengers_dir(params_.dst_root, "app")))));
  set_aside.push_back(run_journal::source_key(get_history_dir(params_.dst_root)));
  auto files_into_library = [&](const std::string& src_key, const std::string& dst_key) {
    if (!key_inside(dst_key, library) || key_inside(src_key, library) || src_key == library) return false;
    return std::none_of(set_aside.begin(), set_aside.end(),
                        [&](const std::string& root) { return key_inside(src_key, root); });
  };

  // What the catalog knows: the sources and the destinations of its rows, and its photos by
  // folder and stem (a Live-Photo clip carries its photo's stem). Read once, when a manifest
  // files anything into the library.
  bool rows_read = false;
  std::set<std::string> row_srcs, row_dsts;
  std::set<std::pair<std::string, std::string>> row_photo_stems;
  auto is_photo = [](const std::string& dst_key) { return IMAGE_EXTS.count(lower_ext(dst_key)) != 0; };
  auto read_rows = [&] {
    rows_read = true;
    for (const auto& [src_key, dst] : run_journal::collect_already_processed_sources(*params_.catalog_db, "", false)) {
      row_srcs.insert(src_key);
      if (dst.empty()) continue;
      std::string dst_key = run_journal::source_key(dst, cwd);
      if (is_photo(dst_key)) row_photo_stems.insert(stem_key(dst_key));
      row_dsts.insert(std::move(dst_key));
    }
  };

  const bool by_place = layout_uses_place(params_.struct_idx);
  std::int64_t catalogued = 0;
  // One manifest at a time, so that a library of many batches is never held in memory at once.
  for (const std::string& manifest : manifests) {
    std::vector<JournalLine> lines;
    for (JournalLine& l : filing_lines(manifest, cwd))
      if (files_into_library(l.src_key, l.dst_key)) lines.push_back(std::move(l));
    if (lines.empty()) continue;
    if (!rows_read) read_rows();
    const bool own = run_keys.count(run_journal::source_key(manifest)) != 0;
    if (!own && std::none_of(lines.begin(), lines.end(),
                             [&](const JournalLine& l) { return row_dsts.count(l.dst_key) != 0; })) {
      continue;  // none of its files is this catalog's
    }
    // A clip follows its photo in the same run, so the photo is in this batch or has a row.
    std::set<std::pair<std::string, std::string>> batch_photo_stems;
    for (const JournalLine& l : lines)
      if (is_photo(l.dst_key)) batch_photo_stems.insert(stem_key(l.dst_key));
    auto is_clip_of_a_photo = [&](const std::string& dst_key) {
      const auto stem = stem_key(dst_key);
      return batch_photo_stems.count(stem) != 0 || row_photo_stems.count(stem) != 0;
    };
    for (const JournalLine& l : lines) {
      if (row_dsts.count(l.dst_key) != 0 || row_srcs.count(l.src_key) != 0) continue;
      const std::string ext = lower_ext(l.dst);
      const bool is_video = VIDEO_EXTS.count(ext) != 0;
      if (IMAGE_EXTS.count(ext) == 0 && !is_video) continue;
      if (is_video && is_clip_of_a_photo(l.dst_key)) continue;
      const std::string w = win_extended_path(l.dst);
      struct stat st {};
      if (::lstat(w.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto size = static_cast<std::int64_t>(st.st_size);
      // The hash the run itself records: a copy over the full-hash limit keeps its head and tail.
      const std::string sha = is_copy_action(l.action) && size > transfer::FULL_HASH_MAX_BYTES
                                  ? calc_head_tail_hash_16mb(w)
                                  : calc_sha256(w);
      if (sha.empty()) continue;
      MediaDateTime date{};
      std::string place = GENERAL_LOCATION;
      std::string camera;
      try {
        if (is_video) {
          const VideoProbeInfo probe = seams_.calls->probe_video(l.dst);
          date = seams_.calls->date_video(l.dst, &probe);
          if (by_place) place = extract_location(l.dst);
        } else {
          const PhotoInspection inspection = seams_.calls->inspect_photo(l.dst, by_place);
          date = inspection.date;
          if (by_place) place = inspection.location;
          camera = inspection.camera_model;
        }
      } catch (const std::exception& e) {
        // The row matters more than its date: it keeps the file from being filed again.
        write_stderr_line("[CATALOG RECONCILE WARNING] Cannot read '" + l.dst + "': " + e.what());
        date = transfer::_extract_date_robust(l.dst, nullptr);
      }
      params_.catalog_db->register_processed(l.src, size, sha, calc_prehash_8kb(w), lower_ext(l.src),
                                             capture_date_text(date), place, l.dst, "COMPLETED", camera);
      row_srcs.insert(l.src_key);
      row_dsts.insert(l.dst_key);
      if (!is_video) row_photo_stems.insert(stem_key(l.dst_key));
      params_.already_processed_srcs[l.src_key] = clean_display_path(l.dst);
      ++catalogued;
    }
  }
  if (catalogued == 0) return;
  params_.catalog_db->flush_pending();
  params_.resumed_parent_by_stem = build_resumed_parent_by_stem(params_.already_processed_srcs);
  host_.append_log("📇 Catalogued " + std::to_string(catalogued) +
                   " file(s) an interrupted run had filed in the library without their catalog rows.");
}

}  // namespace kestrix::photo_ingest
