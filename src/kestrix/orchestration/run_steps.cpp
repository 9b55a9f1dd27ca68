#include "kestrix/orchestration/run_steps.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::orchestration {

namespace {

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

JsonValue json_list(const std::vector<std::string>& names) {
  JsonValue out = JsonValue::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

// A stored text entry with its blanks removed ("" when absent, null or not a text).
std::string run_key_text(const RunHost& host, std::string_view key) {
  const std::optional<JsonValue> v = host.run_key(key);
  if (!v || !v->is_string()) return {};
  return std::string(trim_ascii(v->get<std::string>()));
}

bool run_key_true(const RunHost& host, std::string_view key) {
  const std::optional<JsonValue> v = host.run_key(key);
  return v && v->is_boolean() && v->get<bool>();
}

// The before-run counts the report compares with: the snapshot's when present and not empty,
// else the last run's that the records hold; none when neither is a map.
std::optional<BeforeStats> report_before_stats(const RunHost& host, RunRecords& records) {
  const std::optional<JsonValue> own = host.run_key("before_stats");
  if (own && own->is_object() && !own->empty()) return BeforeStats::from_json(*own);
  const JsonValue last = records.last_run_before_stats();
  if (last.is_object()) return BeforeStats::from_json(last);
  return std::nullopt;
}

// A permission or other operating-system error, as opposed to any other failure.
}  // namespace

std::string run_failures_text(std::int64_t files, std::int64_t rows, const std::string& lang) {
  if (files > 0 && rows > 0) return t_text(lang, "run_err_files_and_rows", {{"files", files}, {"rows", rows}});
  if (files > 0) return t_text(lang, "run_err_files_not_filed", {{"files", files}});
  if (rows > 0) return t_text(lang, "run_err_rows_not_written", {{"rows", rows}});
  return {};
}

ExtSet phase1_target_exts(const RunSettings& settings) {
  if (settings.profile == "photos") {
    ExtSet exts{".xmp", ".aae"};
    if (settings.include_photos) exts.insert(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
    if (settings.include_videos) exts.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
    return exts;
  }
  if (settings.profile == "movies") return VIDEO_EXTS;
  return AUDIO_EXTS;
}

std::string next_phase_after_phase1(const RunSettings& settings) {
  return (settings.batch_p2 && settings.profile == "photos") ? "phase2" : "phase3";
}

std::vector<std::string> phase_list(const std::optional<JsonValue>& value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& e : *value) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// ---------------------------------------------------------------- ingest worker

namespace {

// The error of a run that refused library folders leading out through a link; "" for none.
std::string refused_library_folders_text(RunRecords& records, const std::string& lang) {
  const std::vector<std::string> refused = records.refused_library_folders();
  if (refused.empty()) return {};
  std::string names;
  for (const std::string& folder : refused) names += (names.empty() ? "'" : ", '") + folder + "'";
  return t_text(lang, "run_err_link_folders", {{"folders", names}});
}

}  // namespace

void count_files_filed_before_resume(RunHost& host, RunRecords& records, const Phase1Context& ctx,
                                     const std::vector<std::string>& collected) {
  const std::string manifest = records.current_manifest();
  if (manifest.empty()) return;
  // The interrupted run's own lines only (not the catalog of earlier runs), each with a file
  // that is there.
  SQLiteCatalogEngine no_rows(":memory:");
  const AlreadyProcessed journalled = records.collect_already_processed(no_rows, manifest, true);
  no_rows.close();
  if (journalled.empty()) return;
  const CurrentDirs cwd = process_current_dirs();
  std::set<std::string> scanned;
  for (const std::string& fp : collected) scanned.insert(run_journal::source_key(fp, cwd));
  std::vector<std::string> source_roots;
  for (const std::string& dir : ctx.src_dirs_snap) source_roots.push_back(run_journal::source_key(dir, cwd));
  const photo_ingest::SetAsideFolders folders{ctx.dst_root, ctx.prof, ctx.duplicate_folder, ctx.hygiene_folder};
  struct Filed {
    const std::string* source;
    const std::string* destination;
    std::int64_t size;
  };
  std::vector<Filed> filed;
  for (const auto& [source, destination] : journalled) {
    // Still at its source: the scan counted it. A line of another phase names no source of the run.
    if (destination.empty() || scanned.count(source) != 0) continue;
    const std::string& from = source;
    if (std::none_of(source_roots.begin(), source_roots.end(), [&from](const std::string& root) {
          return is_strictly_inside(from, root, NATIVE_PATH_STYLE);
        })) {
      continue;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(win_extended_path(destination), ec);
    if (ec) continue;
    filed.push_back({&source, &destination, static_cast<std::int64_t>(size)});
  }
  // The files the interrupted part had collected with them, by pair key: a sidecar or Live-Photo
  // clip went where its photo went, and the uninterrupted run counts it under its scan's tile
  // alone, never under the set-aside tile of its photo.
  std::map<photo_ingest::PairKey, std::set<std::string>> pair_exts;
  const bool pairs = ctx.prof == "photos";
  if (pairs) {
    for (const std::string& key : scanned) pair_exts[photo_ingest::photo_pair_key(key)].insert(lower_ext(key));
    for (const Filed& f : filed) pair_exts[photo_ingest::photo_pair_key(*f.source)].insert(lower_ext(*f.source));
  }
  for (const Filed& f : filed) {
    const bool companion = pairs && photo_ingest::travels_with_partner(
                                        *f.source, f.size, pair_exts[photo_ingest::photo_pair_key(*f.source)]);
    host.count_filed_before_resume(std::string(path_file_name(*f.source)), f.size,
                                   companion ? std::string() : photo_ingest::set_aside_tile_of(*f.destination, folders));
  }
}

void worker_phase1(RunHost& host, RunRecords& records, RunPhases& phases, const ChainedCallback& chained_callback) {
  // A run that hands on to its follow-up worker keeps its library for it (the follow-up lets it
  // go when it ends); any other end of the ingest is the run's end.
  bool handed_on = false;
  const ChainedCallback hand_on = !chained_callback ? ChainedCallback() : ChainedCallback([&] {
    chained_callback();
    handed_on = true;
  });
  std::unique_ptr<SQLiteCatalogEngine> catalog;
  Phase1Context ctx;
  bool dry_run = false;
  bool report_ready = false;  // the skipped-items count belongs to this run
  try {
    const RunSettings s = host.settings();
    dry_run = s.dry_run;
    ctx.dst_root = s.dst_root;
    ctx.copy_only = s.copy_only;
    ctx.dry_run = s.dry_run;
    ctx.prof = s.profile;
    ctx.src_dirs_snap = s.source_dirs;
    ctx.coll_name = "Kestrix " + s.coll_suffix;
    ctx.collection_folder = join_path(ctx.dst_root, ctx.coll_name);

    // The manifest: a resumed run goes on journalling into the one it was interrupted in.
    const std::string resume_man = run_key_text(host, "_resume_manifest");
    std::string manifest_path;
    if (!resume_man.empty() && !dry_run) {
      records.set_current_manifest(resume_man);
      manifest_path = resume_man;
    } else {
      manifest_path = records.start_new_manifest_reading(dry_run, ctx.dst_root, ctx.src_dirs_snap);
    }
    if (!manifest_path.empty()) records.set_phase_manifest("phase1", manifest_path);
    // The library as it is now: a folder is never made where it was once it is gone.
    records.begin_run_guards(ctx.dst_root);

    records.init_skipped_report(ctx.collection_folder, dry_run);
    report_ready = true;
    ctx.duplicate_folder = get_quarantine_dir(ctx.dst_root, "Exact_Duplicates", ctx.prof);
    ctx.hygiene_folder = get_quarantine_dir(ctx.dst_root, "Phase1_Hygiene", ctx.prof);

    // A simulation works on a catalog that disappears with it.
    const std::string db_path =
        dry_run ? std::string(":memory:") : records.catalog_db_path(ctx.dst_root, ctx.coll_name, s.client_name);
    catalog = records.open_catalog(db_path);
    ctx.catalog_db = catalog.get();

    run_phase1_body(host, records, phases, ctx, hand_on);
  } catch (const std::exception& e) {
    host.append_log(std::string("\u274C [PHASE 1 FATAL ERROR] ") + e.what());
    host.queue_finish_error(e.what());
  } catch (...) {
    host.append_log("\u274C [PHASE 1 FATAL ERROR] unknown error");
    host.queue_finish_error("unknown error");
  }
  // The finalisation closed it already when it got that far; closing again does nothing.
  if (catalog) catalog->close();
  const std::int64_t skipped_cnt = report_ready ? records.skipped_count() : 0;
  if (!dry_run && skipped_cnt > 0) {
    // A report that could not be written is named as such, never as saved.
    for (const std::string& line :
         records.skipped_report_lines(skipped_cnt, join_path(ctx.collection_folder, "Kestrix_Skipped_Report.csv"))) {
      host.append_log(line);
    }
  }
  if (!handed_on) records.release_library();
}

// ---------------------------------------------------------------- ingest body

void run_phase1_body(RunHost& host, RunRecords& records, RunPhases& phases, const Phase1Context& ctx,
                     const ChainedCallback& chained_callback) {
  SQLiteCatalogEngine& catalog_db = *ctx.catalog_db;
  const RunSettings s = host.settings();
  const ExtSet target_exts = phase1_target_exts(s);
  const bool is_resume = run_key_true(host, "_is_resume");
  std::vector<std::string> completed_phases = phase_list(host.run_key("_completed_phases"));

  // From here on an interruption leaves a checkpoint that offers to resume this run.
  records.save_checkpoint("phase1", completed_phases, records.current_manifest(), "running");

  AlreadyProcessed already;
  if (is_resume) {
    // The catalog and the interrupted run's manifest count, destinations found or not.
    already = records.collect_already_processed(catalog_db, records.current_manifest(), false);
  } else if (!ctx.dry_run) {
    already = records.collect_already_processed(catalog_db, "", true);
  }
  const ResumedParents parents = photo_ingest::build_resumed_parent_by_stem(already);
  if (!already.empty()) {
    const std::string n = std::to_string(already.size());
    if (is_resume) {
      host.append_log("\U0001F504 Resuming Phase 1 from checkpoint (" + n + " file(s) already committed)...");
    } else {
      host.append_log("\U0001F504 Incremental catalog detected (" + n +
                      " file(s) already verified at destination \u2014 skipping re-indexing & complementing "
                      "remaining files)...");
    }
  }
  // The tiles count the run from zero, a resumed one too: its scan counts the files still at the
  // sources, and the files its interrupted part filed away from them are counted after the scan.
  host.queue_reset_live_diag();

  const std::string lang = s.lang.empty() ? host.current_lang() : s.lang;
  SourceScanResult scan = phases.scan_sources(ctx.src_dirs_snap, ctx.prof, target_exts, ctx.dry_run, lang);
  if (is_resume && !ctx.dry_run) count_files_filed_before_resume(host, records, ctx, scan.collected);
  VideoProbeCache cinema_vinfo_cache = phases.probe_media(scan.collected, ctx.src_dirs_snap, ctx.prof, catalog_db);

  const int current_struct_idx = s.struct_idx;
  std::int64_t hygiene_isolated = 0;
  bool cancelled_by_user = host.cancel_is_set();
  ProcessorAnswer answer{hygiene_isolated, cancelled_by_user};
  if (ctx.prof == "photos") {
    answer = phases.process_photos(catalog_db, scan.collected, ctx.dst_root, ctx.collection_folder,
                                 ctx.duplicate_folder, ctx.hygiene_folder, ctx.copy_only, ctx.dry_run, ctx.prof,
                                 current_struct_idx, already, parents);
  } else if (ctx.prof == "movies") {
    answer = phases.process_movies(catalog_db, scan.collected, cinema_vinfo_cache, ctx.dst_root, ctx.collection_folder,
                                 ctx.duplicate_folder, ctx.copy_only, ctx.dry_run, ctx.prof, current_struct_idx,
                                 already);
  } else if (ctx.prof == "music") {
    answer = phases.process_music(catalog_db, scan.collected, scan.deferred_exec_audio_folders, ctx.dst_root,
                                ctx.collection_folder, ctx.duplicate_folder, ctx.copy_only, ctx.dry_run, ctx.prof,
                                current_struct_idx, already);
  }
  hygiene_isolated = answer.first;
  cancelled_by_user = answer.second;

  finalize_phase1_cleanup(host, records, phases, ctx, hygiene_isolated, cancelled_by_user, std::move(completed_phases),
                          scan.collected, cinema_vinfo_cache, chained_callback);
}

// ---------------------------------------------------------------- ingest finalisation

void finalize_phase1_cleanup(RunHost& host, RunRecords& records, RunPhases& phases, const Phase1Context& ctx,
                             std::int64_t hygiene_isolated, bool cancelled_by_user,
                             std::vector<std::string> completed_phases, std::vector<std::string>& collected,
                             VideoProbeCache& cinema_vinfo_cache, const ChainedCallback& chained_callback) {
  SQLiteCatalogEngine& catalog_db = *ctx.catalog_db;
  const RunSettings s = host.settings();
  CatalogSummaryMetrics summary_data;
  try {
    records.flush_catalog(catalog_db);
    summary_data = records.summary_metrics(catalog_db, ctx.dry_run ? std::string() : ctx.dst_root);
  } catch (...) {
    catalog_db.close();
    throw;
  }
  catalog_db.close();
  // What did not reach the library: a run with any such file or row never ends as a success.
  const std::string run_lang = s.lang.empty() ? host.current_lang() : s.lang;
  const std::string failures =
      ctx.dry_run ? std::string()
                  : run_failures_text(records.run_files_not_transferred(), catalog_db.failed_row_writes(), run_lang);

  // A run stopped because it could not go on safely (a journal that takes no line, a library
  // that is gone) writes no report into the library, ends with the error and stays resumable
  // once the cause is mended: every source not journalled is still in place.
  if (const std::string stop = records.run_stop_reason(); !stop.empty()) {
    records.save_checkpoint("phase1", completed_phases, records.current_manifest(), "cancelled");
    host.append_log("\u274C [PHASE 1 FATAL ERROR] " + stop);
    host.queue_finish_error(stop);
    return;
  }

  if (!ctx.dry_run && summary_data.total_files == 0) {
    // A report of an empty collection would be taken away again by the refresh at the end of the
    // run: none is written, and the log says why, judged by the files that are there (a catalog
    // whose rows a full volume did not take holds none of them).
    host.append_log(no_report_kept_line(records.collection_files_on_disk(ctx.collection_folder), s.lang));
  } else {
    // Each report is tried whatever became of the others; the run's end names each one missing.
    CollectionReportOutcome outcome;
    auto note_outcome = [&host, &records, &outcome](bool page_failed) {
      records.note_reports(outcome);
      for (const CollectionReportOutcome::Unwritten& u : outcome.unwritten) {
        // The page's own failure has its line already.
        if (page_failed && u.name == collection_report::REPORT_PAGE_NAME) continue;
        host.append_log("\u26A0\uFE0F [REPORT ERROR] Could not write " + u.name + ": " + u.reason);
      }
    };
    try {
      const std::optional<BeforeStats> before_snap = report_before_stats(host, records);
      const std::string lang = s.lang.empty() ? host.current_lang() : s.lang;
      const std::string rep_path =
          records.generate_report(ctx.collection_folder, summary_data, ctx.coll_name, ctx.copy_only, ctx.dry_run, lang,
                               before_snap, ctx.prof, ctx.prof == "movies" || ctx.prof == "music", &outcome);
      note_outcome(false);
      if (!ctx.dry_run) {
        host.show_report_path(rep_path);
        host.append_log("\u2714 Forensic HTML Report generated: " + std::string(path_file_name(rep_path)));
      } else {
        host.append_log("\U0001F9EA [DRY-RUN] Simulation completed with 0 disk mutations.");
      }
    } catch (const std::exception& e) {
      if (is_os_error(e)) {
        host.append_log(std::string("\u26A0\uFE0F [REPORT I/O ERROR] Could not write HTML report: ") + e.what());
      } else {
        host.append_log(std::string("\u26A0\uFE0F [REPORT ERROR] Could not generate HTML report: ") + e.what());
      }
      // The run's end names it: a run whose report is missing never ends as a plain success.
      const bool page_noted =
          std::any_of(outcome.unwritten.begin(), outcome.unwritten.end(), [](const CollectionReportOutcome::Unwritten& u) {
            return u.name == collection_report::REPORT_PAGE_NAME;
          });
      if (!page_noted) outcome.unwritten.push_back({collection_report::REPORT_PAGE_NAME, e.what()});
      note_outcome(true);
    }
  }

  // The scanned list and the probe cache can be large: give their memory back before what follows.
  std::vector<std::string>().swap(collected);
  VideoProbeCache().swap(cinema_vinfo_cache);

  // Files bound for a library folder whose link leads out of the library stayed at their
  // sources, and so did every file that did not reach the library: the files that went in are
  // journalled and reported; the run ends with the error and its counts, and stays resumable (a
  // resume takes the files left behind again, once a link is mended; or the run is reverted as a
  // whole).
  std::string errors = ctx.dry_run ? std::string() : refused_library_folders_text(records, run_lang);
  if (!failures.empty()) errors += (errors.empty() ? "" : "; ") + failures;
  if (!errors.empty()) {
    records.save_checkpoint("phase1", completed_phases, records.current_manifest(), "cancelled");
    host.append_log("\u274C [PHASE 1 ERRORS] " + errors);
    host.queue_finish_error(errors);
    return;
  }

  if (cancelled_by_user || host.cancel_is_set()) {
    records.save_checkpoint("phase1", completed_phases, records.current_manifest(), "cancelled");
    host.append_log("\u23F9 Phase 1 paused/cancelled safely at atomic boundary. Checkpoint saved.");
    host.queue_finish_cancelled(records.unwritten_reports());
    return;
  }

  if (!contains(completed_phases, "phase1")) completed_phases.push_back("phase1");
  host.set_run_key("_completed_phases", json_list(completed_phases));
  host.set_run_key("_resume_manifest", records.current_manifest());

  host.append_log("\u2714 Phase 1 completed for profile " + upper(ctx.prof) +
                  "! (Integrated Hygiene isolated: " + std::to_string(hygiene_isolated) + ")");
  if (!ctx.dry_run) host.queue_enable_curation("phase1");

  if (chained_callback && ctx.dry_run) {
    host.append_log(
        "\U0001F9EA [DRY-RUN] Phases 2 & 3 refinement skipped on simulation mode (destination empty on disk).");
    records.clear_checkpoint();
    host.queue_finish_pipeline(records.unwritten_reports());
    return;
  }
  if (chained_callback) {
    records.save_checkpoint(next_phase_after_phase1(s), completed_phases, records.current_manifest(), "running");
    phases.chain_pause();
    chained_callback();
    return;
  }
  records.clear_checkpoint();
  host.queue_finish_phase1(records.unwritten_reports());
}

// ---------------------------------------------------------------- continuous worker

void worker_continuous_pipeline(RunHost& host, RunRecords& records, RunPhases& phases) {
  bool was_cancelled = false;
  bool cancel_screen_queued = false;
  bool had_error = false;
  std::string err_msg;
  try {
    const RunSettings s = host.settings();
    const std::string run_lang = s.lang.empty() ? host.current_lang() : s.lang;
    const std::string dst_root = s.dst_root;
    const std::string collection_folder = join_path(dst_root, "Kestrix " + s.coll_suffix);
    std::vector<std::string> completed_phases = phase_list(host.run_key("_completed_phases"));

    // The cancel branch of phase `p`; the worker leaves its phases after it.
    auto cancel_branch = [&](const std::string& p, const char* line) {
      // A stop for safety is an error, not a cancel: the phase's checkpoint stays "running".
      if (const std::string stop = records.run_stop_reason(); !stop.empty()) throw std::runtime_error(stop);
      was_cancelled = true;
      std::vector<std::string> without = completed_phases;
      without.erase(std::remove(without.begin(), without.end(), p), without.end());
      records.save_checkpoint(p, without, records.current_manifest(), "cancelled");
      records.refresh_report(dst_root);
      host.append_log(line);
      host.queue_finish_cancelled(records.unwritten_reports());
      cancel_screen_queued = true;
    };

    [&] {
      const std::string resume_man = run_key_text(host, "_resume_manifest");
      if (!resume_man.empty() && !s.dry_run) {
        records.set_current_manifest(resume_man);
      } else if (records.current_manifest().empty() && !s.dry_run) {
        records.start_new_manifest(false, dst_root);
      } else if (!s.dry_run) {
        // The manifest of an earlier run goes on: its library is held again before any change.
        records.hold_library(dst_root);
      }
      records.begin_run_guards(dst_root);

      if (s.batch_p2 && s.profile == "photos" && !contains(completed_phases, "phase2")) {
        records.save_checkpoint("phase2", completed_phases, records.current_manifest(), "running");
        host.append_log("\u25B6 [Phase 2] Extracting Documents & Horizontal PC Screens...");
        const int docs = phases.run_documents(collection_folder, dst_root);
        if (host.cancel_is_set() || phases.phase2_cancelled()) {
          cancel_branch("phase2", "\u23F9 Phase 2 paused/cancelled safely. Checkpoint saved.");
          return;
        }
        completed_phases.push_back("phase2");
        host.set_run_key("_completed_phases", json_list(completed_phases));
        host.append_log("\u2714 Phase 2 Completed: " + std::to_string(docs) +
                        " document(s) isolated in 'Kestrix Documents'.");
        host.queue_enable_curation("phase2");
      }

      if (s.batch_p3 && !contains(completed_phases, "phase3")) {
        records.save_checkpoint("phase3", completed_phases, records.current_manifest(), "running");
        host.append_log("\u25B6 [Phase 3] Indexing Global Multimedia Similar Clusters (Unattended)...");
        std::size_t left = phases.detect_clusters(collection_folder);
        if (left > 0 && !host.cancel_is_set()) left = phases.isolate_recompressed_clones(dst_root);
        if (host.cancel_is_set()) {
          phases.drop_clusters();
          cancel_branch("phase3", "\u23F9 Phase 3 paused/cancelled safely. Checkpoint saved.");
          return;
        }
        completed_phases.push_back("phase3");
        host.set_run_key("_completed_phases", json_list(completed_phases));
        if (s.dry_run) {
          // A simulation changes nothing: the clusters an earlier run left for review stay.
          phases.drop_clusters();
          if (left == 0) {
            host.append_log("\u2714 Phase 3 Completed: 0 similar clusters detected.");
          } else {
            host.append_log("\U0001F9EA [DRY-RUN] Phase 3 found " + std::to_string(left) +
                            " similarity cluster(s); nothing is kept for review in simulation mode.");
          }
        } else if (left > 0) {
          host.publish_pending_clusters(phases.clusters());
          records.save_pending_clusters_cache(phases.clusters(), dst_root, s.profile);
          phases.drop_clusters();
          host.append_log("\u2714 " + t_text(s.lang, "msg_overnight_clusters", {{"n", static_cast<std::int64_t>(left)}}));
          host.queue_enable_curation("phase3");
        } else {
          phases.drop_clusters();
          records.clear_pending_clusters_cache();
          host.append_log("\u2714 Phase 3 Completed: 0 similar clusters detected.");
        }
      }

      if (const std::string stop = records.run_stop_reason(); !stop.empty()) throw std::runtime_error(stop);
      // Files the passes could not put into a library folder that links out stayed where they were.
      if (const std::string text = refused_library_folders_text(records, run_lang); !text.empty()) {
        throw std::runtime_error(text);
      }
      records.clear_checkpoint();
      records.refresh_report(dst_root);
      // Files of these passes that did not reach their place: the error, not the success.
      if (!s.dry_run) {
        if (const std::string failures = run_failures_text(records.run_files_not_transferred(), 0, run_lang);
            !failures.empty()) {
          throw std::runtime_error(failures);
        }
      }
    }();
  } catch (const std::exception& e) {
    had_error = true;
    err_msg = e.what();
  } catch (...) {
    had_error = true;
    err_msg = "unknown error";
  }
  // The run's last worker: its library is free for another run from here on.
  records.release_library();
  if (was_cancelled) {
    // A cancel branch whose own step failed still ends the run as cancelled, once.
    if (!cancel_screen_queued) host.queue_finish_cancelled(records.unwritten_reports());
    return;
  }
  if (had_error) {
    host.append_log("\u274C [PIPELINE ERROR] " + err_msg);
    host.queue_finish_error(err_msg);
    return;
  }
  host.queue_finish_pipeline(records.unwritten_reports());
}

}  // namespace kestrix::orchestration
