#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/catalog/catalog_status_sync.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"

namespace kestrix::similarity_decisions {

namespace {

constexpr std::int64_t WHOLE_HASH_MAX_BYTES = 157286400;

bool entry_exists(const std::string& p) {
  if (p.empty()) return false;
  struct stat st {};
  return file_system_ops().lstat(win_extended_path(p), &st) == 0;
}

std::int64_t size_or_throw(const std::string& p) {
  struct stat st {};
  const int err = file_system_ops().stat(win_extended_path(p), &st);
  if (err != 0) throw OSError(err, "Cannot read the size of '" + p + "'");
  return static_cast<std::int64_t>(st.st_size);
}

// The names of a folder in code-point (UTF-8 byte) order; throws OSError when it cannot be listed.
std::vector<std::string> sorted_names(const std::string& dir) {
  platform::Listing listing;
  if (const std::error_code ec = platform::list_folder(win_extended_path(dir), listing, {.sorted = true})) {
    throw OSError(ec, "Cannot list '" + dir + "'");
  }
  std::vector<std::string> names = listing.entry_names();
  std::sort(names.begin(), names.end());
  return names;
}

std::string capture_date_text(MediaDateTime dt) {
  using namespace std::chrono;
  const auto day = floor<days>(dt);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{dt - day};
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (tod.subseconds().count() != 0) text += fmt::format(".{:06}", tod.subseconds().count());
  return text;
}

// One call of apply_similar_decisions: its settings and shared records.
class DecisionRun {
 public:
  DecisionRun(DecisionHost& host, const std::string& dst_root, const curation::CurationPassSettings& settings,
              DecisionSummary& out)
      : host_(host), dst_root_(dst_root), settings_(settings), is_dry_(settings.dry_run), out_(out) {
    quarantine_sim_ = get_quarantine_dir(dst_root, SIMILARITY_DISCARDS_BUCKET, settings.profile);
    q_root_norm_ = decision_comparison_key(join_path(dst_root, "Kestrix Quarantine"));
    msg_root_norm_ = decision_comparison_key(join_path(dst_root, MESSENGERS_ROOT_NAME));
  }

  const std::string& quarantine_sim() const { return quarantine_sim_; }

  void build_keep_set(const std::vector<ClusterDecision>& clusters) {
    for (const ClusterDecision& c : clusters) {
      for (const std::string& p : c.keep_set) {
        keep_.insert(decision_comparison_key(p));
        const auto it = c.edition_bundles.find(p);
        if (it == c.edition_bundles.end() || !it->second.is_object()) continue;
        const auto files = it->second.find("files");
        if (files == it->second.end() || !files->is_array()) continue;
        for (const JsonValue& f : *files) {
          if (f.is_string()) keep_.insert(decision_comparison_key(f.get<std::string>()));
        }
      }
    }
  }

  // The progress reports of the discards: at the start, every PROGRESS_EVERY items and at the last.
  void start_progress(const std::vector<ClusterDecision>& clusters, const DecisionProgress* progress) {
    if (progress == nullptr) return;
    progress_ = progress;
    progress_total_ = 0;
    for (const ClusterDecision& c : clusters) {
      for (const std::string& fp : c.items) {
        if (keep_.count(decision_comparison_key(clean_display_path(fp))) == 0) ++progress_total_;
      }
    }
    if (progress_total_ == 0) {
      progress_ = nullptr;
      return;
    }
    progress_start_ = host_.wall_clock_seconds();
    report_progress();
  }

  void apply_cluster(const ClusterDecision& c) {
    for (const std::string& fp : c.items) {
      apply_item(c, fp);
    }
  }

 private:
  static constexpr std::int64_t PROGRESS_EVERY = 10;

  void report_progress() {
    host_.update_pipeline_ui_eta(progress_done_, progress_total_, progress_start_, progress_->label);
  }

  // One discard handled, whatever became of it.
  void discard_handled() {
    if (progress_ == nullptr) return;
    ++progress_done_;
    if (progress_done_ % PROGRESS_EVERY == 0 || progress_done_ == progress_total_) report_progress();
  }

  void apply_item(const ClusterDecision& c, const std::string& fp) {
    const std::string fp_clean = clean_display_path(fp);
    const std::string fp_norm = decision_comparison_key(fp_clean);
    const bool in_q = key_inside_root(fp_norm, q_root_norm_, NATIVE_PATH_STYLE);
    const bool in_msg = key_inside_root(fp_norm, msg_root_norm_, NATIVE_PATH_STYLE);
    if (keep_.count(fp_norm) != 0) {
      std::string active_fp = fp_clean;
      if ((in_q || in_msg) && entry_exists(fp_clean)) active_fp = rescue(fp_clean);
      if (c.write_xmp) write_xmp_rating_atomic(host_, is_dry_, active_fp, 5);
      return;
    }
    discard_item(c, fp, in_q);
    discard_handled();
  }

  void discard_item(const ClusterDecision& c, const std::string& fp, bool in_q) {
    if (in_q) {
      out_.stayed.emplace(fp, StayReason::in_quarantine);
      return;
    }
    const auto ed = c.edition_bundles.find(fp);
    if (ed != c.edition_bundles.end() && ed->second.is_object()) {
      discard_edition(ed->second);
      return;
    }
    if (!entry_exists(fp)) {
      out_.stayed.emplace(fp, StayReason::missing);
      return;
    }
    if (!discard(fp, c.write_xmp)) out_.stayed.emplace(fp, StayReason::move_failed);
  }

 public:
  void close_run(std::size_t cluster_count, bool summary) {
    // The rows that waited for a held catalog, then the pruning, never past the collection or an
    // output root.
    if (!is_dry_) {
      rows_.finish();
      const std::vector<std::string> stops = {
          join_path(dst_root_, "Kestrix " + settings_.coll_suffix), clean_display_path(dst_root_),
          join_path(dst_root_, "Kestrix Quarantine"),              join_path(dst_root_, MESSENGERS_ROOT_NAME),
          join_path(dst_root_, curation::DOCUMENTS_FOLDER_NAME),   join_path(dst_root_, HISTORY_ROOT_NAME)};
      prune_emptied_dirs(std::vector<std::string>(out_.emptied_dirs.begin(), out_.emptied_dirs.end()), stops);
    }
    if (summary) {
      host_.append_log(fmt::format("\u2714 Phase 3 Audit applied across {} cluster(s): {} item(s) moved to '{}'.",
                                   cluster_count, out_.moved_pairs.size(),
                                   join_path("Kestrix Quarantine", SIMILARITY_DISCARDS_BUCKET)));
    }
  }

 private:
  bool kept(const std::string& path) const { return keep_.count(decision_comparison_key(path)) != 0; }

  TransferResult move(const std::string& src, const std::string& dst) {
    return host_.safe_transfer_file(src, dst, /*copy_only=*/false, is_dry_);
  }

  // A kept item in quarantine or messengers back into the library; returns where it now is.
  std::string rescue(const std::string& fp_clean) {
    const std::string restored = host_.compute_media_destination_for_file(
        fp_clean, settings_.profile, settings_.coll_suffix, settings_.struct_idx, dst_root_, is_dry_);
    const auto [ok_r, comm_r] = move(fp_clean, restored);
    if (!ok_r || comm_r.empty()) return fp_clean;
    const std::string q_src_dir(path_parent(fp_clean));
    out_.emptied_dirs.insert(q_src_dir);
    const std::string name(path_file_name(path_without_trailing_slashes(fp_clean)));
    const SplitExt item = splitext(name);
    const std::string stem_l = unicode_lower(item.root);
    const bool is_photo = IMAGE_EXTS.contains(unicode_lower(item.ext));
    const std::string r_dst_dir(path_parent(comm_r));
    const std::string r_dst_stem = splitext(path_file_name(path_without_trailing_slashes(comm_r))).root;
    if (entry_exists(q_src_dir)) {
      try {
        for (const std::string& n : sorted_names(q_src_dir)) {
          const SplitExt s = splitext(n);
          const std::string ext_l = unicode_lower(s.ext);
          if (unicode_lower(s.root) != stem_l || (ext_l != ".xmp" && ext_l != ".mov" && ext_l != ".aae")) continue;
          const std::string comp = join_path(q_src_dir, n);
          if (kept(comp)) continue;
          if (ext_l == ".mov") {
            if (!is_photo) continue;
            std::int64_t sz = 0;
            try {
              sz = size_or_throw(comp);
            } catch (const OSError&) {
              continue;
            }
            if (sz > curation::COMPANION_MOV_MAX_BYTES) continue;
          }
          move(comp, join_path(r_dst_dir, r_dst_stem + s.ext));
        }
      } catch (const std::system_error& e) {
        write_stderr_line("[PHASE 3 RESCUE COMPANION WARNING] '" + name + "': " + e.what());
      } catch (const OSError& e) {
        write_stderr_line("[PHASE 3 RESCUE COMPANION WARNING] '" + name + "': " + e.what());
      }
    }
    if (!is_dry_) register_rescued(fp_clean, comm_r);
    return comm_r;
  }

  // The rescued file's row: everything is computed before the old row goes, so a failure keeps it.
  // The row keeps the origin of the row it replaces (the source path the ingest read the file at,
  // its first-bytes hash and camera): a later run over the same sources then finds the file done
  // and files it nowhere a second time. A file no row recorded keeps its set-aside place as its
  // source path, as before.
  void register_rescued(const std::string& fp_clean, const std::string& comm_r) {
    const std::string db = host_.resolve_existing_catalog_db(dst_root_, "Kestrix " + settings_.coll_suffix,
                                                              settings_.client_name);
    if (!entry_exists(db)) return;
    std::unique_ptr<SQLiteCatalogEngine> engine;
    try {
      engine = std::make_unique<SQLiteCatalogEngine>(db);
      const std::int64_t size = size_or_throw(comm_r);
      const std::string sha = host_.file_digest(comm_r, size);
      if (sha.empty()) throw OSError("Cannot hash '" + comm_r + "'");
      const std::string date = capture_date_text(host_.extract_date_robust(comm_r));
      const bool with_place = settings_.profile == "photos" && (settings_.struct_idx == 2 || settings_.struct_idx == 3);
      const std::string location = with_place ? host_.extract_location(comm_r) : std::string("General");
      const CatalogRowOrigin origin = engine->origin_at_final_dst(fp_clean).value_or(CatalogRowOrigin{fp_clean, "", ""});
      engine->delete_by_final_dsts({fp_clean});
      engine->register_processed(origin.file_path, size, sha, origin.prehash, file_extension(comm_r), date, location,
                                 comm_r, "COMPLETED", origin.camera_model);
      count_off_set_aside(fp_clean, origin.file_path, size);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[PHASE 3 QUARANTINE RESCUE WARNING] ") + e.what());
    }
    if (engine) engine->close();
  }

  // The tiles: a file the ingest set aside (the messengers root, a hygiene bucket) and counted
  // there, now gone from there (back in the library, or moved on to the similarity discards),
  // counts again under the tile its name gives, as a run over the same sources counts it where
  // it now lies. Only while its source (`source`, as its row records it) is still there: a run
  // counts only what its scan met at the sources.
  void count_off_set_aside(const std::string& fp_clean, const std::string& source, std::int64_t size) {
    const std::string tile = photo_ingest::set_aside_tile_of(
        fp_clean, {dst_root_, settings_.profile, get_quarantine_dir(dst_root_, Q_EXACT_DUPLICATES, settings_.profile),
                   get_quarantine_dir(dst_root_, Q_PHASE1_HYGIENE, settings_.profile)});
    if (tile.empty() || source.empty() || source == fp_clean || !entry_exists(source)) return;
    host_.record_live_diag_left_set_aside(tile, std::string(path_file_name(path_without_trailing_slashes(source))),
                                          size);
  }

  // The source path the collection's catalog records for the file at `fp_clean`; "" when none.
  std::string recorded_source(const std::string& fp_clean) {
    const std::string db = host_.resolve_existing_catalog_db(dst_root_, "Kestrix " + settings_.coll_suffix,
                                                              settings_.client_name);
    if (!entry_exists(db)) return {};
    try {
      SQLiteCatalogEngine engine(db);
      const std::optional<CatalogRowOrigin> origin = engine.origin_at_final_dst(fp_clean);
      engine.close();
      return origin ? origin->file_path : std::string();
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[PHASE 3 CATALOG QUERY WARNING] ") + e.what());
      return {};
    }
  }

  // An audiobook edition: its files on disk flat into one folder "<title>_<N>files" (N counted
  // before the keep test), numbered on a collision; covers and metadata follow from each source
  // folder left without audio.
  void discard_edition(const JsonValue& edition) {
    auto text_field = [&](const char* key) {
      const auto it = edition.find(key);
      return it != edition.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::vector<std::string> b_files;
    if (const auto f = edition.find("files"); f != edition.end() && f->is_array()) {
      for (const JsonValue& v : *f) {
        if (v.is_string() && entry_exists(v.get<std::string>())) b_files.push_back(clean_display_path(v.get<std::string>()));
      }
    }
    std::string title = text_field("book");
    if (title.empty()) {
      std::string folder = clean_display_path(text_field("folder"));
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (!folder.empty()) title = std::string(path_file_name(path_without_trailing_slashes(folder)));
    }
    if (title.empty()) title = "Audiobook";
    const std::string ed_q_dir =
        join_path(quarantine_sim_, fmt::format("{}_{}files", sanitize_clean_name(title, "Audiobook"), b_files.size()));
    if (!is_dry_) {
      transfer::make_library_folder(dst_root_, ed_q_dir);
    }
    std::set<std::string> touched;
    for (const std::string& bf : b_files) {
      if (kept(bf)) continue;  // stays, yet counted in the folder name
      std::int64_t size = 0;
      try {
        size = size_or_throw(bf);
      } catch (const OSError&) {
      }
      const SplitExt s = splitext(path_file_name(path_without_trailing_slashes(bf)));
      std::string candidate = join_path(ed_q_dir, s.root + s.ext);
      for (std::int64_t counter = 1; entry_exists(candidate); ++counter) {
        candidate = join_path(ed_q_dir, fmt::format("{}_{:03}{}", s.root, counter, s.ext));
      }
      const auto [ok, dst] = move(bf, candidate);
      if (!ok || dst.empty()) continue;
      discarded(bf, dst);
      host_.record_live_diag("dups", size, 1, false);
      touched.insert(std::string(path_parent(bf)));
      out_.emptied_dirs.insert(std::string(path_parent(bf)));
    }
    static const std::set<std::string, std::less<>> extras = {"cover.jpg", "cover.jpeg", "cover.png", "folder.jpg",
                                                              "metadata.opf"};
    for (const std::string& dir : touched) {
      if (!entry_exists(dir)) continue;
      try {
        const std::vector<std::string> names = sorted_names(dir);
        const bool audio_left = std::any_of(names.begin(), names.end(), [](const std::string& n) {
          return AUDIO_EXTS.contains(unicode_lower(splitext(n).ext));
        });
        if (audio_left) continue;
        for (const std::string& n : names) {
          if (extras.count(unicode_lower(n)) == 0) continue;
          const std::string src = join_path(dir, n);
          const auto [ok, dst] = move(src, join_path(ed_q_dir, n));
          if (ok && !dst.empty()) discarded(src, dst);
        }
      } catch (const OSError&) {
      } catch (const std::system_error&) {
      }
    }
  }

  // A single discard with its companions and sidecars.
  // False when the file itself did not move.
  bool discard(const std::string& fp, bool do_xmp) {
    std::int64_t sz_sim = 0;
    try {
      sz_sim = size_or_throw(fp);
    } catch (const OSError&) {
    }
    const auto [ok, actual_sim_dst] = move(fp, get_unique_sim_dst(quarantine_sim_, fp));
    if (!ok) return false;
    host_.record_live_diag("dups", sz_sim, 1, false);
    if (const std::string fp_clean = clean_display_path(fp);
        !is_dry_ && key_inside_root(decision_comparison_key(fp_clean), msg_root_norm_, NATIVE_PATH_STYLE)) {
      // Its row still names it here: it follows the discard just below.
      count_off_set_aside(fp_clean, recorded_source(fp_clean), sz_sim);
    }
    discarded(fp, actual_sim_dst);
    const std::string orig_dir(path_parent(clean_display_path(fp)));
    out_.emptied_dirs.insert(orig_dir);
    const std::string name(path_file_name(path_without_trailing_slashes(fp)));
    const SplitExt item = splitext(name);
    const std::string orig_stem_l = unicode_lower(item.root);
    const std::string orig_ext_l = unicode_lower(item.ext);
    const bool is_video = VIDEO_EXTS.contains(orig_ext_l);
    const bool is_photo = IMAGE_EXTS.contains(orig_ext_l);
    const std::string sim_stem = splitext(path_file_name(path_without_trailing_slashes(actual_sim_dst))).root;
    if (entry_exists(orig_dir)) {
      try {
        for (const std::string& n : sorted_names(orig_dir)) {
          const SplitExt s = splitext(n);
          const std::string stem_l = unicode_lower(s.root);
          const std::string ext_l = unicode_lower(s.ext);
          const std::string sib = join_path(orig_dir, n);
          if (kept(sib)) continue;
          std::string target;
          if (stem_l == orig_stem_l && (ext_l == ".xmp" || ext_l == ".aae" || (is_video && ext_l == ".nfo"))) {
            target = sim_stem + s.ext;
          } else if (stem_l == orig_stem_l && is_photo && ext_l == ".mov") {
            std::int64_t sz = 0;
            try {
              sz = size_or_throw(sib);
            } catch (const OSError&) {
              continue;
            }
            if (sz > curation::COMPANION_MOV_MAX_BYTES) continue;
            target = sim_stem + s.ext;
          } else if (is_video && SUBTITLE_EXTS.contains(ext_l) &&
                     (stem_l == orig_stem_l || stem_l.starts_with(orig_stem_l + "."))) {
            target = sim_stem + s.root.substr(std::min(item.root.size(), s.root.size())) + s.ext;
          } else {
            continue;
          }
          const auto [ok_c, committed] = move(sib, join_path(quarantine_sim_, target));
          if (ok_c && !committed.empty()) discarded(sib, committed);
        }
        if (is_video) {
          const std::vector<std::string> rem = sorted_names(orig_dir);
          const bool has_other_video = std::any_of(rem.begin(), rem.end(), [](const std::string& n) {
            return VIDEO_EXTS.contains(unicode_lower(splitext(n).ext));
          });
          if (!has_other_video) {
            for (const std::string& n : rem) {
              const SplitExt s = splitext(n);
              if (unicode_lower(s.root) != "poster" || !IMAGE_EXTS.contains(unicode_lower(s.ext))) continue;
              move(join_path(orig_dir, n), join_path(quarantine_sim_, sim_stem + "_poster" + s.ext));
            }
          }
        }
      } catch (const OSError& e) {
        write_stderr_line("[PHASE 3 PAIRED MOVE WARNING] '" + name + "': " + e.what());
      } catch (const std::system_error& e) {
        write_stderr_line("[PHASE 3 PAIRED MOVE WARNING] '" + name + "': " + e.what());
      }
    }
    if (do_xmp) write_xmp_rating_atomic(host_, is_dry_, actual_sim_dst, 1);
    return true;
  }

  // A discard the verified transfer journalled and committed: its row follows it at once, with
  // the status of the discards, so that a kill leaves at most the row of the move in flight
  // behind (which the next pass brings in line from the journal).
  void discarded(const std::string& src, const std::string& dst) {
    out_.moved_pairs.emplace_back(src, dst);
    rows_.moved(src, dst);
  }

  DecisionHost& host_;
  const std::string dst_root_;
  const curation::CurationPassSettings settings_;
  const bool is_dry_;
  DecisionSummary& out_;
  curation::CuratedRows rows_{host_, dst_root_, settings_, "SIMILARITY_DISCARD", [](const std::string& error) {
    write_stderr_line("[PHASE 3 CATALOG SYNC WARNING] Failed updating discarded items in catalog: " + error);
  }};
  std::string quarantine_sim_;
  std::string q_root_norm_;
  std::string msg_root_norm_;
  std::unordered_set<std::string> keep_;
  const DecisionProgress* progress_ = nullptr;
  std::int64_t progress_total_ = 0;
  std::int64_t progress_done_ = 0;
  double progress_start_ = 0.0;
};

}  // namespace

void DecisionHost::log_manifest_entry(const std::string& original_src, const std::string& final_dst,
                                      const std::string& action, bool dry_run) {
  run_journal::JournalAppender(journal()).append_unplaced(original_src, final_dst, action, dry_run);
}

std::string DecisionHost::file_digest(const std::string& path, std::int64_t size) {
  return size <= WHOLE_HASH_MAX_BYTES ? calc_sha256(path) : calc_head_tail_hash_16mb(path);
}

std::string decision_comparison_key(std::string_view path, PathStyle style, const CurrentDirs& cwd) {
  return path_comparison_key(full_path(clean_display_path(path, style), style, cwd), style);
}

std::string decision_comparison_key(std::string_view path) {
  return decision_comparison_key(path, NATIVE_PATH_STYLE, process_current_dirs());
}

bool key_inside_root(std::string_view item_key, std::string_view root_key, PathStyle style) {
  const char sep = style == PathStyle::windows ? '\\' : '/';
  if (root_key.empty()) return false;
  std::string prefix(root_key);
  if (prefix.back() != sep) prefix += sep;
  return item_key.size() > prefix.size() && item_key.starts_with(prefix);
}

std::string get_unique_sim_dst(const std::string& quarantine_sim, const std::string& src_file) {
  const SplitExt s = splitext(path_file_name(path_without_trailing_slashes(src_file)));
  std::string candidate = join_path(quarantine_sim, s.root + s.ext);
  for (std::int64_t counter = 1; entry_exists(candidate); ++counter) {
    candidate = join_path(quarantine_sim, fmt::format("{}_{:03}{}", s.root, counter, s.ext));
  }
  return candidate;
}

std::string xmp_rating_packet(int rating) {
  return fmt::format(
      "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"{}\"/>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n",
      rating);
}

void write_xmp_rating_atomic(DecisionHost& host, bool is_dry, const std::string& media_fp, int rating_val) {
  if (is_dry || media_fp.empty() || !entry_exists(media_fp)) return;
  const std::string xmp_fp = splitext(clean_display_path(media_fp)).root + ".xmp";
  if (entry_exists(xmp_fp)) return;
  const std::string w = win_extended_path(xmp_fp);
  const std::string staging = staging_path_for(w);
  const std::string xmp_name(path_file_name(path_without_trailing_slashes(xmp_fp)));
  try {
    const int fd = create_fresh_file(staging, 0666);
    if (fd < 0) throw OSError(errno, "Cannot create '" + staging + "'");
    const std::string text = xmp_rating_packet(rating_val);
    int err = file_system_ops().write_all(fd, text);
    if (err == 0) {
      try {
        fsync_tolerant(fd);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    ::close(fd);
    if (err != 0) throw OSError(err, "Cannot write '" + staging + "'");
    err = file_system_ops().rename_no_replace(staging, w);
    if (err == EEXIST) {
      // A sidecar appeared meanwhile: it stays as it is.
      file_system_ops().unlink(staging);
      return;
    }
    if (err != 0) throw OSError(err, "Cannot commit '" + xmp_fp + "'");
  } catch (const OSError& e) {
    file_system_ops().unlink(staging);
    write_stderr_line("[XMP RATING WARNING] Could not write '" + xmp_name + "': " + e.what());
    return;
  }
  try {
    host.log_manifest_entry(xmp_fp, xmp_fp, "xmp_rating_sidecar", is_dry);
  } catch (const OSError& e) {
    write_stderr_line("[XMP RATING WARNING] Could not write '" + xmp_name + "': " + e.what());
  }
}

std::string_view stay_reason_text(StayReason reason) {
  switch (reason) {
    case StayReason::in_quarantine:
      return "already in the quarantine";
    case StayReason::missing:
      return "no longer on disk";
    case StayReason::move_failed:
      break;
  }
  return "its move failed (the transfer's error is in the error output)";
}

DecisionSummary apply_similar_decisions(DecisionHost& host, const std::vector<ClusterDecision>& clusters,
                                        const std::string& dst_root, const curation::CurationPassSettings& settings,
                                        const DecisionProgress* progress) {
  DecisionSummary out;
  DecisionRun run(host, dst_root, settings, out);
  // The library is held while the decisions move its files: inside a run it is the run's own
  // lock; from the review window it is taken here, and a library another run holds refuses the
  // decisions before any change (LibraryInUse).
  LibraryLock library;
  bool started_manifest = false;
  // A manifest started here is no run's: the journal's lock goes with the decisions, however they
  // end (a run's own manifest was open already, and its lock is the run's to let go).
  struct LetGoOfStartedManifest {
    DecisionHost& host;
    const bool& started;
    ~LetGoOfStartedManifest() {
      if (started) host.journal().release_library();
    }
  } let_go{host, started_manifest};
  if (!settings.dry_run) {
    // (A library that is gone is refused below, with nothing made in its place.)
    struct stat root {};
    if (file_system_ops().stat(win_extended_path(dst_root), &root) == 0 && S_ISDIR(root.st_mode)) {
      library = run_journal::hold_library_for_run(dst_root, LibraryLock::Make::history_only);
    }
    // The journal first: a start that cannot make its key and record throws before any change.
    if (!host.has_open_manifest()) {
      host.start_new_manifest(dst_root);
      started_manifest = true;
    }
    // What an earlier pass of the run moved without its row (killed in between) gets it first,
    // and the staging files it left among the discards go while their files are still in place.
    std::vector<std::string> items;
    for (const ClusterDecision& c : clusters) items.insert(items.end(), c.items.begin(), c.items.end());
    // The companions (sidecars, clips, subtitles) a discard takes along stay in its folder until
    // they move: their staging files hold their bytes, so the files of those folders count too.
    std::set<std::string> folders;
    for (const std::string& item : items) folders.insert(std::string(path_parent(clean_display_path(item))));
    for (const std::string& folder : folders) {
      if (!entry_exists(folder)) continue;
      try {
        for (const std::string& name : sorted_names(folder)) {
          if (name.find(".staging_") == std::string::npos) items.push_back(join_path(folder, name));
        }
      } catch (const std::exception&) {
        // a folder that cannot be listed adds nothing
      }
    }
    curation::reconcile_before_pass(host, dst_root, settings, {run.quarantine_sim()}, items);
    transfer::make_library_folder(dst_root, run.quarantine_sim());
  }
  run.build_keep_set(clusters);
  run.start_progress(clusters, progress);
  try {
    for (const ClusterDecision& c : clusters) run.apply_cluster(c);
  } catch (...) {
    // Files already moved must not keep stale catalog rows: close for them, then pass it on.
    try {
      run.close_run(clusters.size(), /*summary=*/false);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[PHASE 3 CATALOG SYNC WARNING] Failed updating discarded items in catalog: ") +
                        e.what());
    }
    throw;
  }
  run.close_run(clusters.size(), /*summary=*/true);
  return out;
}

}  // namespace kestrix::similarity_decisions
