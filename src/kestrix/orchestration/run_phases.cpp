/*
 * Carries out each phase of a run by wrapping the window in a host made for one engine, calling
 * that engine and shaping its answer for the run's steps. The hosts are locals of the phase
 * functions and forward to the window, so what lasts between phases is in the window, its transfer
 * host and journal, the settings and the catalog. The `EnginePhases` methods call the free
 * functions here and add the kept cluster list and the document pass's cancel mark. Detection
 * comes before clone isolation, which works on the clusters detection stored. Isolation applies
 * its moves through the same function that serves the review's decisions.
 */
#include "kestrix/orchestration/run_phases.hpp"

#include <thread>
#include <utility>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/curation/similarity_decisions/clone_isolation.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"
#include "kestrix/ingest/cinema_audio_ingest/media_pass_journal.hpp"
#include "kestrix/ingest/cinema_audio_ingest/movie_ingest.hpp"
#include "kestrix/ingest/cinema_audio_ingest/music_ingest.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/media_destination.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/orchestration/run_records.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix::orchestration {

namespace {

// The run controls of the window, for every engine host of a phase: each call goes to the
// window's own. A host derives from its engine host and from this class; the virtual base makes
// these the host's run controls.
class WindowRunControls : public virtual RunControls {
 public:
  // Keeps only a reference, so the window must outlive the host. The phase functions below meet
  // this by making the host on their own stack from a window the caller owns.
  explicit WindowRunControls(RunWindow& window) : run_window_(window) {}
  void append_log(const std::string& text) override { run_window_.append_log(text); }
  bool cancel_is_set() const override { return run_window_.cancel_is_set(); }
  bool check_pause_or_cancel() override { return run_window_.check_pause_or_cancel(); }
  void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                              const std::string& label) override {
    run_window_.update_pipeline_ui_eta(processed, total, start_time, label);
  }
  void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                        bool also_total) override {
    run_window_.record_live_diag(category, file_bytes, count_delta, also_total);
  }
  void record_live_diag_set_aside(const std::string& category, const std::string& file_name,
                                  std::int64_t file_bytes) override {
    run_window_.record_live_diag_set_aside(category, file_name, file_bytes);
  }
  void record_live_diag_left_set_aside(const std::string& category, const std::string& file_name,
                                     std::int64_t file_bytes) override {
    run_window_.record_live_diag_left_set_aside(category, file_name, file_bytes);
  }
  void record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                           const std::string& path, const std::string& trigger_detail, bool dry_run) override {
    run_window_.record_skipped_item(item_type, profile, reason_code, path, trigger_detail, dry_run);
  }
  std::string current_lang() const override { return run_window_.current_lang(); }

 private:
  // Private to this class, so a host whose own overrides need the window keeps a second reference
  // to it, `window_`; both name the same window.
  RunWindow& run_window_;
};

// Where the current run's journals are: the log folder (every batch's primary) and the
// journal's current manifest (on a resume, the interrupted run's).
run_journal::RunJournals run_journals_of(RunWindow& window) {
  // The folder is listed on each call, but a manifest only when the journal has a primary. Before
  // a first manifest exists the result is therefore one folder and an empty manifest list, never a
  // blank path.
  run_journal::RunJournals journals;
  journals.journal_folders.push_back(window.log_dir());
  // The journal asked here is the one the transfers below write through, since both come from the
  // window's transfer host. The manifest named is thus the one the phase's own lines go to.
  if (std::optional<std::string> current = window.transfer_host().journal().primary()) {
    journals.run_manifests.push_back(*current);
  }
  return journals;
}

// The scan's host: interface changes are queued, the question waits.
class ScanPhaseHost final : public ScanHost, public WindowRunControls {
 public:
  explicit ScanPhaseHost(RunWindow& window) : WindowRunControls(window), window_(window) {}
  // Unlike the other counters, this one is not among the shared run controls, so the scan host
  // forwards it to the window itself.
  void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) override {
    window_.record_accepted_file(name, ext_low, size);
  }
  void show_scan_status(const std::string& text) override { window_.show_status_warning(text); }
  bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) override {
    return window_.ask_downloads_authorization(folder_path, lang);
  }

 private:
  RunWindow& window_;
};

// The photo ingest's host.
class PhotoPhaseHost final : public photo_ingest::PhotoIngestHost, public WindowRunControls {
 public:
  explicit PhotoPhaseHost(RunWindow& window) : WindowRunControls(window), window_(window) {}
  // `dry_run` is optional here, and an unset value travels on as unset: the choice is left to the
  // transfer layer, not made by this host. The media pass hosts below take a plain bool instead.
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run,
                                    const std::string& profile) override {
    return transfer::safe_transfer_file(window_.transfer_host(), src, dst, copy_only, known_sha256, dry_run, profile);
  }
  double pause_total_sec() const override { return window_.pause_total_sec(); }
  // The measured speed is read from and written to the window, not held in this host. The host is
  // gone when the phase returns, so a figure kept here would be lost to the next one.
  double last_measured_speed_mbs() const override { return window_.last_measured_speed_mbs(); }
  void set_last_measured_speed_mbs(double mbs) override { window_.set_last_measured_speed_mbs(mbs); }
  void set_adaptive_io_chunk_size(std::int64_t bytes) override { window_.set_adaptive_io_chunk_size(bytes); }
  void show_progress_value(double percent) override { window_.show_progress_value(percent); }
  void show_status_warning(const std::string& text) override { window_.show_status_warning(text); }
  // The window takes over the shared ownership of the pool's keeper, whose type is erased to void.
  // That lets the pool outlive this host, and the name tells it apart from the pool the similarity
  // host retires.
  void retire_pool(std::shared_ptr<void> keeper) override { window_.retire_pool("PhotoIndexDrain", std::move(keeper)); }
  // The same transfer as safe_transfer_file, cut into steps: copies staged on the pool, commits
  // grouped on the run's thread, each group's manifest lines in one synced append.
  transfer::TransferHost* staged_transfer_host() override { return &window_.transfer_host(); }

 private:
  RunWindow& window_;
};

// What the music and the movie pass hosts give their engines alike: the run controls, the
// verified transfer of a pass's files and of its sidecar files (covers, booklets, posters,
// subtitles; journalled under the pass's profile), and the run journal their manifest lines go to
// (the engine side, `JournalledHosts`, writes them: a MediaPassJournal of the engine hosts the
// pass host answers for, or the music pass's MusicPassJournal).
template <class JournalledHosts>
class MediaPhaseHost : public JournalledHosts, public WindowRunControls {
 public:
  // `sidecar_profile` is used only by the transfer overload that takes no profile. Media files are
  // moved under the profile their engine passes with each call.
  MediaPhaseHost(RunWindow& window, std::string sidecar_profile)
      : WindowRunControls(window), window_(window), sidecar_profile_(std::move(sidecar_profile)) {}

  // Two overloads share this name. This one serves callers that know the file's hash and profile
  // and passes both on; the shorter one below fills them in itself.
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    return transfer::safe_transfer_file(window_.transfer_host(), src, dst, copy_only, known_sha256, dry_run, profile);
  }
  // The overload without hash or profile: it supplies the pass's sidecar profile, so a cover moved
  // by the music host is transferred as "music" and a poster moved by the movie host as "movies".
  // The result is returned as a pair, the form this interface asks for.
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    return transfer::safe_transfer_file(window_.transfer_host(), src, dst, copy_only, "", dry_run, sidecar_profile_);
  }

 protected:
  // Hands out the window's journal itself, not a new one, so the lines a pass writes join those of
  // the other phases in the same run.
  run_journal::RunJournal& pass_journal() override { return window_.transfer_host().journal(); }
  // Reads the transfer host's setting, not the `dry_run` argument given to a pass; the two reach
  // the engine by separate ways.
  bool pass_dry_run_setting() override { return window_.transfer_host().dry_run_setting(); }
  RunWindow& window_;

 private:
  // Fixed at construction, so one host cannot journal its sidecars under two profiles.
  const std::string sidecar_profile_;
};

// The movie pass's host.
class MoviePhaseHost final
    : public MediaPhaseHost<MediaPassJournal<MovieIngestHost, CinemaSidecarHost, SubtitleDownloadHost>> {
 public:
  explicit MoviePhaseHost(RunWindow& window) : MediaPhaseHost(window, "movies") {}
  // The sidecars and the subtitle download write to the same log pane as the run.
  void append_log(const std::string& text) override { WindowRunControls::append_log(text); }
  std::string log_dir() override { return window_.log_dir(); }
  // One object plays all the roles: the sidecar and the subtitle engines get this same host back,
  // so their transfers, journal lines and log text take the same way to the window as the movie
  // pass's own. The reference is valid only while the pass host lives.
  CinemaSidecarHost& sidecar_host() override { return *this; }
  SubtitleDownloadHost& subtitle_download_host() override { return *this; }
};

// The music pass's host.
class MusicPhaseHost final : public MediaPhaseHost<MusicPassJournal> {
 public:
  explicit MusicPhaseHost(RunWindow& window) : MediaPhaseHost(window, "music") {}
  void prefetch_audio_probe(const std::string& filepath) override {
    // Only a run's records make the early probe worth its run: without them it would be lost.
    if (audio_probe_cache_active()) (void)probe_audio_quietly(filepath);
  }
  // The category name comes from the window, so the music pass counts a file under the key the
  // window itself works out from its name, extension and size.
  std::string classify_ext_for_live_diag(const std::string& fname, const std::string& ext_low,
                                         std::int64_t file_size) override {
    return window_.live_diag_key(fname, ext_low, file_size);
  }
  // The folders put off during the pass are put to the user through the window, and the set
  // returned is the answer the engine goes on with.
  std::set<std::string> prompt_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>& deferred_list,
                                                           const std::string& lang) override {
    return window_.ask_deferred_exec_audio_folders(deferred_list, lang);
  }
  // The pictures that past runs journalled, read from the run manifests in the log folder.
  ManifestImageIndex build_past_image_manifest_index() override {
    return CinemaMetadataAndPosterEngine::build_past_image_manifest_index(window_.log_dir());
  }
  MediaDateTime extract_date_robust(const std::string& filepath) override {
    return transfer::_extract_date_robust(filepath, nullptr);
  }
  // As with the movie host's sidecars, the library side is this same object and shares its
  // lifetime.
  AudioLibraryHost& audio_library_host() override { return *this; }
};

// The curation passes' host.
template <class Base>
class PassPhaseHost : public Base, public WindowRunControls {
 public:
  explicit PassPhaseHost(RunWindow& window) : WindowRunControls(window), window_(window) {}
  // The curation passes give neither a known hash nor a profile. The profile is left to the
  // default of the transfer function, unlike in the ingest hosts, which name one.
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    return transfer::safe_transfer_file(window_.transfer_host(), src, dst, copy_only, "", dry_run);
  }
  MediaDateTime extract_date_robust(const std::string& path) override {
    return transfer::_extract_date_robust(path, nullptr);
  }
  std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                          const std::string& client_name) override {
    // Another collection's catalog is never taken for this one.
    return CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, client_name, std::nullopt, false);
  }
  // Uses the photo ingest's own hygiene check, so a picture is judged by the same function in both
  // places and the two cannot drift apart.
  curation::PhotoHygieneVerdict check_fast_hygiene_photos(const std::string& path) override {
    return photo_ingest::fast_hygiene_pair(path, nullptr);
  }
  // The run's manifest: its own, or on a resume the interrupted run's, which the journal goes on
  // with.
  std::vector<std::string> run_manifests() override {
    // With no primary the answer is an empty list, not a list holding a blank path, so a caller
    // may loop over it without a test.
    if (std::optional<std::string> current = window_.transfer_host().journal().primary()) return {*current};
    return {};
  }

 protected:
  RunWindow& window_;
};

using CurationPhaseHost = PassPhaseHost<curation::CurationPassHost>;

// Applying similarity decisions also journals and files rescued items. A manifest it starts is
// the run's journal's, in the window's private log folder, for `dst_root` or, when that is blank,
// the run's library.
class DecisionPhaseHost final : public PassPhaseHost<similarity_decisions::DecisionHost> {
 public:
  // Takes its own copy of the run's library root, so the host does not depend on the lifetime of
  // the caller's settings.
  DecisionPhaseHost(RunWindow& window, std::string run_dst_root)
      : PassPhaseHost(window), run_dst_root_(std::move(run_dst_root)) {}
  // Asks whether the journal is open, which is a different question from the one `run_manifests`
  // asks: that one looks for the primary's path.
  bool has_open_manifest() override { return window_.transfer_host().journal().is_open(); }
  void start_new_manifest(const std::string& dst_root) override {
    // Both roots are handed over, and the choice between them is made by `start_run_manifest`.
    // Their order matters: the root of this call comes first, the run's own library second.
    // Swapping two strings would still compile.
    start_run_manifest(window_.transfer_host().journal(), window_.log_dir(), false, dst_root, run_dst_root_, {});
  }
  run_journal::RunJournal& journal() override { return window_.transfer_host().journal(); }
  std::string compute_media_destination_for_file(const std::string& fpath, const std::string& prof,
                                                 const std::string& coll_suffix, int struct_idx,
                                                 const std::string& dst_root, bool dry_run) override {
    // Filled by field name because the request gathers several strings that a positional call
    // could mix up. Fields not set here keep the defaults of `DestinationRequest`.
    transfer::DestinationRequest request;
    request.fpath = fpath;
    request.prof = prof;
    request.suffix_clean = coll_suffix;
    request.struct_idx = struct_idx;
    request.dst_root = dst_root;
    request.dry_run = dry_run;
    return transfer::compute_media_destination_for_file(window_.transfer_host(), request);
  }
  std::string extract_location(const std::string& path) override { return transfer::_extract_location(path); }

 private:
  std::string run_dst_root_;
};

// The similarity detection's host (on the pipeline's worker thread).
class SimilarityPhaseHost final : public similarity::SimilarityHost, public WindowRunControls {
 public:
  explicit SimilarityPhaseHost(RunWindow& window) : WindowRunControls(window), window_(window) {}
  void show_progress_value(double percent) override { window_.show_progress_value(percent); }
  // The same handover as in the photo host, under another name: the window shares ownership of the
  // pool's keeper, so the pool may outlast this host and the detection call.
  void retire_pool(std::shared_ptr<void> keeper) override {
    window_.retire_pool("SimilarityPoolDrain", std::move(keeper));
  }
  // The standard allows this to be 0 when the number of threads cannot be found. The value is
  // passed on as it is, so the engine may see 0.
  unsigned hardware_concurrency() const override { return std::thread::hardware_concurrency(); }

 private:
  RunWindow& window_;
};

// Copies the part of the run's settings that the curation engines take. The destination root is
// not among them: each call passes it as its own argument. A new curation setting has to be added
// here to reach the document pass, the reconciliation and the applied decisions alike.
curation::CurationPassSettings curation_settings_of(const RunSettings& s) {
  curation::CurationPassSettings c;
  c.dry_run = s.dry_run;
  c.profile = s.profile;
  c.coll_suffix = s.coll_suffix;
  c.client_name = s.client_name;
  c.prefix_photo = s.prefix_photo;
  c.struct_idx = s.struct_idx;
  return c;
}

}  // namespace

// ---------------------------------------------------------------- one phase alone

SourceScanResult scan_phase1_sources(RunWindow& window, const std::vector<std::string>& src_dirs_snap,
                                     const std::string& prof, const ExtSet& target_exts, bool dry_run,
                                     const std::string& lang) {
  ScanPhaseHost host(window);
  // The qualified name picks the engine's function, which shares its name with this wrapper. The
  // movie and music wrappers below do the same.
  return kestrix::scan_phase1_sources(host, src_dirs_snap, prof, target_exts, dry_run, lang, window.scan_seams());
}

// Values present in both the settings and the argument list, such as `dry_run`, `prof`,
// `struct_idx` and `dst_root`, are taken from the arguments. The settings supply only what the
// arguments lack: the include flags, the prefixes, the shared stores and the resume flag.
ProcessorAnswer process_phase1_photos(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                      const std::vector<std::string>& collected, const std::string& dst_root,
                                      const std::string& collection_folder, const std::string& duplicate_folder,
                                      const std::string& hygiene_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int struct_idx, const AlreadyProcessed& already,
                                      const ResumedParents& parents) {
  photo_ingest::PhotoIngestParams params;
  // A borrowed pointer: the catalog stays the caller's and must live until the ingest returns.
  params.catalog_db = &catalog_db;
  params.include_photos = settings.include_photos;
  params.include_videos = settings.include_videos;
  params.prefix_photo = settings.prefix_photo;
  params.prefix_video = settings.prefix_video;
  params.collected = collected;
  params.dst_root = dst_root;
  params.collection_folder = collection_folder;
  params.duplicate_folder = duplicate_folder;
  params.hygiene_folder = hygiene_folder;
  params.copy_only = copy_only;
  params.dry_run = dry_run;
  params.prof = prof;
  params.struct_idx = struct_idx;
  params.already_processed_srcs = already;
  params.resumed_parent_by_stem = parents;
  // Also borrowed, and null when the run has no answer store. The shared pointer in `settings`
  // keeps the store alive, so `settings` must not be changed or destroyed during the ingest.
  params.document_answers = settings.document_answers.get();
  // Without a keeper the callback stays unset, so no video records are gathered through it.
  if (const std::shared_ptr<similarity::VideoRecordKeeper> keeper = settings.video_records) {
    // The keeper is captured by value, so the callback holds a share of it and stays valid however
    // long the parameters are kept. A captured reference would die with this `if` block.
    params.on_library_copy = [keeper](const std::string& placed) { keeper->committed(placed); };
  }
  // A resumed run finishes what the interrupted one left between a commit and its source's
  // removal, and journals a copy it finds committed without its line.
  params.finish_interrupted_moves = settings.is_resume;
  // The two flags are independent. A fresh real run has finishing off and adoption on; a resumed
  // dry run has finishing on and adoption off, because adoption writes journal lines.
  params.adopt_unjournalled_copies = !dry_run;
  // On a resume, the interrupted run's manifest: what it journalled without rows gets them. Each
  // batch's primary lies in the log folder, its mirror in the history folder may lag it.
  run_journal::RunJournals journals = run_journals_of(window);
  // The lists are moved out because the parameters own them; `journals` must not be read
  // afterwards. The movie and music passes get a pointer to the whole structure instead.
  params.run_manifests = std::move(journals.run_manifests);
  params.journal_folders = std::move(journals.journal_folders);
  PhotoPhaseHost host(window);
  return photo_ingest::run_photo_ingest(host, std::move(params), window.photo_ingest_seams());
}

ProcessorAnswer process_phase1_movies(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                      const std::vector<std::string>& collected, const VideoProbeCache& cache,
                                      const std::string& dst_root, const std::string& collection_folder,
                                      const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int scope_idx, const AlreadyProcessed& already) {
  MoviePhaseHost host(window);
  // Filled by position, so the order must match that of `MoviePassSettings`. Swapping the two
  // cinema switches, or the key and the language, could compile unnoticed.
  const MoviePassSettings pass{settings.cinema_nfo_poster, settings.cinema_online_assist, settings.opensub_api_key,
                               settings.lang};
  // A local whose address goes into the call below, so the engine may use it only until that call
  // returns. The state is read now: a manifest started later in the pass is not in it.
  const run_journal::RunJournals journals = run_journals_of(window);
  return kestrix::process_phase1_movies(host, catalog_db, pass, collected, cache, dst_root, collection_folder,
                                        duplicate_folder, copy_only, dry_run, prof, scope_idx, already, &journals);
}

ProcessorAnswer process_phase1_music(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                     const std::vector<std::string>& collected,
                                     std::vector<DeferredExecutableFolder>& deferred, const std::string& dst_root,
                                     const std::string& collection_folder, const std::string& duplicate_folder,
                                     bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                     const AlreadyProcessed& already) {
  MusicPhaseHost host(window);
  const run_journal::RunJournals journals = run_journals_of(window);
  // The language is the only run setting this pass takes; the rest comes from the arguments.
  // `deferred` is passed on by non-const reference, so what the engine changes in it is seen by
  // the caller.
  return kestrix::process_phase1_music(host, catalog_db, settings.lang, collected, deferred, dst_root,
                                       collection_folder, duplicate_folder, copy_only, dry_run, prof, scope_idx,
                                       already, &journals);
}

std::pair<int, bool> run_documents_phase(RunWindow& window, const RunSettings& settings,
                                         const std::string& collection_folder, const std::string& dst_root) {
  CurationPhaseHost host(window);
  const curation::DocumentPassResult result = curation::run_documents_pass(
      host, collection_folder, dst_root, curation_settings_of(settings), settings.document_answers.get());
  return {result.count, result.cancelled};
}

std::vector<SimilarityCluster> detect_similar_clusters_phase(RunWindow& window, const RunSettings& settings,
                                                             const std::string& collection_folder,
                                                             std::shared_ptr<const DocumentAnswerStore> known_answers,
                                                             std::shared_ptr<similarity::VideoRecordKeeper> kept_videos) {
  {
    // A resumed run killed among its discards finds no cluster to apply when the detection runs
    // again: the rows of the moves it made are brought in line here, before anything else.
    CurationPhaseHost pass_host(window);
    // Reconciliation works from the folder that holds the collection, so the path is cleaned and
    // its parent taken: a collection at /lib/Family gives /lib.
    curation::reconcile_before_pass(pass_host, std::string(path_parent(clean_display_path(collection_folder))),
                                    curation_settings_of(settings));
  }
  // The curation host went out of scope with the block above, so reconciliation is over before the
  // detection's host exists.
  SimilarityPhaseHost host(window);
  return similarity::detect_similar_clusters(
      collection_folder, host, similarity::SimilarityServices::real(std::move(known_answers), std::move(kept_videos)));
}

std::vector<SimilarityCluster> isolate_recompressed_clones_phase(RunWindow& window, const RunSettings& settings,
                                                                 const std::vector<SimilarityCluster>& clusters,
                                                                 const std::string& dst_root) {
  // Built in the order of `clusters`, one entry for each and none skipped. The loop after the call
  // relies on this when it matches `per_cluster[i]` with `clusters[i]`, so filtering here would
  // pair results with the wrong clusters.
  std::vector<CloneSplitCluster> split_input;
  split_input.reserve(clusters.size());
  for (const SimilarityCluster& c : clusters) {
    CloneSplitCluster in;
    // Copied, not moved: the originals are still needed below, for the clusters that stay whole
    // and for the fields of those that shrink.
    in.items = c.items;
    in.media_type = c.media_type;
    in.cluster_id = c.cluster_id;
    in.keep_set = c.keep_set;
    split_input.push_back(std::move(in));
  }
  CurationPhaseHost host(window);
  // The engine decides which clones to split off and calls back to have them moved. The callback
  // makes a second host, a `DecisionPhaseHost`, because applying decisions needs the journal and
  // destination calls that this one lacks. Its captures are references into this call, so it must
  // not be kept after the engine returns.
  const similarity_decisions::CloneAuditOutcome outcome = similarity_decisions::auto_isolate_recompressed_clones(
      host, split_input,
      [&window, &settings, &dst_root](const std::vector<ClusterDecision>& decisions) {
        // Lives until the callback returns, which is long enough for the pointer passed on the
        // next line. Its label makes the moves show on the progress line as clone moves.
        const similarity_decisions::DecisionProgress moves{std::string(similarity_decisions::CLONE_MOVES_PROGRESS_LABEL)};
        return apply_similar_decisions_phase(window, settings, decisions, dst_root, &moves);
      },
      similarity_decisions::clone_splitter(settings.document_answers));
  // The caller gets a copy of its own clusters, and `per_cluster` is not read in this case.
  if (outcome.input_unchanged) return clusters;
  std::vector<SimilarityCluster> remaining;
  // Each cluster has one of three ends: without a decision it is kept whole, with a decision and a
  // remainder it is kept in reduced form, and with a decision and no remainder it is dropped.
  // Three clusters, one of each kind, thus give two, in their original order.
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const CloneSplitResult& r = outcome.per_cluster[i];
    if (!r.decision) {
      remaining.push_back(clusters[i]);
    } else if (r.remaining) {
      // Starts from a copy of the original so that the fields not set below, such as the id and
      // the media type, carry over; only the items and the keep set are replaced.
      SimilarityCluster left = clusters[i];
      left.items = r.remaining->items;
      // A cluster that came without a keep set stays without one, rather than gaining an empty
      // set. The names are copied through iterators into the vector type this field needs.
      if (left.keep_set) left.keep_set = std::vector<std::string>(r.remaining->keep_set.begin(), r.remaining->keep_set.end());
      remaining.push_back(std::move(left));
    }
  }
  return remaining;
}

similarity_decisions::DecisionSummary apply_similar_decisions_phase(
    RunWindow& window, const RunSettings& settings, const std::vector<ClusterDecision>& decisions,
    const std::string& dst_root, const similarity_decisions::DecisionProgress* progress) {
  // The host gets the library root from the settings as its fallback for a new manifest, while the
  // `dst_root` argument is the root for this call's decisions. The two may differ.
  DecisionPhaseHost host(window, settings.dst_root);
  return similarity_decisions::apply_similar_decisions(host, decisions, dst_root, curation_settings_of(settings),
                                                       progress);
}

// ---------------------------------------------------------------- the phases of one run

SourceScanResult EnginePhases::scan_sources(const std::vector<std::string>& src_dirs, const std::string& prof,
                                            const ExtSet& target_exts, bool dry_run, const std::string& lang) {
  return scan_phase1_sources(window_, src_dirs, prof, target_exts, dry_run, lang);
}

VideoProbeCache EnginePhases::probe_media(const std::vector<std::string>&, const std::vector<std::string>&,
                                          const std::string&, SQLiteCatalogEngine&) {
  // The processors probe each file themselves, so the cache handed to them is empty.
  return {};
}

ProcessorAnswer EnginePhases::process_photos(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                             const std::string& dst_root, const std::string& collection_folder,
                                             const std::string& duplicate_folder, const std::string& hygiene_folder,
                                             bool copy_only, bool dry_run, const std::string& prof, int struct_idx,
                                             const AlreadyProcessed& already, const ResumedParents& parents) {
  // Several neighbouring arguments are strings of the same type, here the library, collection,
  // duplicate and hygiene folders. The order must follow the free function's, as the compiler
  // would accept a swap.
  return process_phase1_photos(window_, settings_, catalog_db, collected, dst_root, collection_folder,
                               duplicate_folder, hygiene_folder, copy_only, dry_run, prof, struct_idx, already,
                               parents);
}

ProcessorAnswer EnginePhases::process_movies(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                             const VideoProbeCache& cache, const std::string& dst_root,
                                             const std::string& collection_folder, const std::string& duplicate_folder,
                                             bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                             const AlreadyProcessed& already) {
  return process_phase1_movies(window_, settings_, catalog_db, collected, cache, dst_root, collection_folder,
                               duplicate_folder, copy_only, dry_run, prof, scope_idx, already);
}

ProcessorAnswer EnginePhases::process_music(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                            std::vector<DeferredExecutableFolder>& deferred, const std::string& dst_root,
                                            const std::string& collection_folder, const std::string& duplicate_folder,
                                            bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                            const AlreadyProcessed& already) {
  return process_phase1_music(window_, settings_, catalog_db, collected, deferred, dst_root, collection_folder,
                              duplicate_folder, copy_only, dry_run, prof, scope_idx, already);
}

int EnginePhases::run_documents(const std::string& collection_folder, const std::string& dst_root) {
  // A mark left by an earlier pass's cancel must not cancel this one.
  phase2_cancelled_ = false;
  // The free function answers with a pair, but the run's steps expect a plain count. The cancel
  // mark is therefore stored in the member and read through `phase2_cancelled`.
  const auto [count, cancelled] = run_documents_phase(window_, settings_, collection_folder, dst_root);
  phase2_cancelled_ = cancelled;
  return count;
}

std::size_t EnginePhases::detect_clusters(const std::string& collection_folder) {
  // Replaces the whole list, so clusters of an earlier detection do not mix with the new ones. The
  // assignment happens after the detection returns: if it throws, the earlier list is still there.
  clusters_ = detect_similar_clusters_phase(window_, settings_, collection_folder, settings_.document_answers,
                                            settings_.video_records);
  return clusters_.size();
}

std::size_t EnginePhases::isolate_recompressed_clones(const std::string& dst_root) {
  // `clusters_` is both the input and the target. This works because the function reads it by
  // const reference and returns a separate vector, which is assigned only once the reading is
  // over. With nothing detected, the input and the result are both empty.
  clusters_ = isolate_recompressed_clones_phase(window_, settings_, clusters_, dst_root);
  return clusters_.size();
}

}  // namespace kestrix::orchestration
