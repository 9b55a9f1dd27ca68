// The per-file steps of a photo ingest run (file_filing.hpp).

#include "kestrix/ingest/photo_ingest/file_filing.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

namespace {

// Corrupt, empty and undecodable files go to their own bucket and are never messenger media.
bool is_corrupt_reason(const HygieneVerdict& v) {
  // The verdict must be junk and its reason must contain one of three substrings, so a whole
  // family of reasons matches: "corrupted_no_video_stream" and "corrupted_video_dimensions" both
  // hold "corrupt", and "unreadable_image" holds "unreadable". A new reason that contains one of
  // these words by chance would be sent to the corrupt bucket and lose its messenger routing.
  return v.is_junk && (v.reason.find("corrupt") != std::string::npos || v.reason.find("under_1kb") != std::string::npos ||
                       v.reason.find("unreadable") != std::string::npos);
}

// A place that says nothing about where the file was made.
bool is_placeless(const std::string& place) {
  // The match is exact and case-sensitive. place_replacing_unknown_copy uses it to refuse a swap
  // that would move a photo from one folder without a place to another.
  return place == "General" || place == "Unknown" || place == "Unknown_Location";
}

bool something_at(const std::string& path) { return transfer::name_taken(win_extended_path(path)); }

}  // namespace

// All five arguments are held by reference, so they must outlive this object. The inspections map
// is also changed: identify_file takes records out of it.
FileFiling::FileFiling(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
                       CompanionPairing& pairing, std::map<std::string, PhotoInspection>& inspections)
    : host_(host), params_(params), seams_(seams), pairing_(pairing), inspections_(inspections) {}

// Call this before filing starts. Until then the prefixes are empty strings, and counters left
// from an earlier run would stop plan_placement from listing those folders again.
void FileFiling::set_up() {
  folder_counters.clear();
  prefix_photo_str = params_.prefix_photo;
  prefix_video_str = params_.prefix_video;
}

// An injected test replaces the built-in one entirely and receives the path alone, so the probe
// record has no effect on it.
bool FileFiling::is_commercial(const std::string& path, const VideoProbeInfo* probe) const {
  return seams_.is_commercial ? seams_.is_commercial(path) : is_commercial_cinema_or_series(path, probe);
}

void FileFiling::report_file_error(const FileFacts& f, const std::exception* e) {
  // The file stays where the failed step left it (normally its source), its companions too.
  pairing_.keep_at_source(f.pair_key);
  if (e == nullptr) {
    host_.append_log("⚠️ [PHASE 1 PHOTO LOGIC ERROR] '" + std::string(path_file_name(f.fpath)) +
                     "': unknown error");
    return;
  }
  // The exception's kind changes just the label of the log line; the companions have already been
  // held back by this point.
  host_.append_log(std::string(is_os_error(*e) ? "⚠️ [PHASE 1 PHOTO I/O ERROR] '" : "⚠️ [PHASE 1 PHOTO LOGIC ERROR] '") +
                   std::string(path_file_name(f.fpath)) + "': " + e->what());
}

bool FileFiling::skip_commercial_cinema(const std::string& fpath, const std::string& ext,
                                        const VideoProbeInfo* vid_probe) {
  // The extension is tested first, so the cinema test is not run for photos.
  if (VIDEO_EXTS.count(ext) == 0 || !is_commercial(fpath, vid_probe)) return false;
  host_.append_log("🛡️ Skipped commercial cinema/clip from personal library: " +
                   std::string(path_file_name(fpath)));
  host_.record_skipped_item("FILE", params_.prof, "commercial_cinema_in_photos", fpath, "", params_.dry_run);
  // No FileFacts exists at this step, so the pair key is worked out from the path. It must be the
  // key the companions are grouped under, or they would be moved without their video.
  pairing_.keep_at_source(photo_pair_key(fpath));
  return true;
}

void FileFiling::process_file(FileFacts& f) {
  // Without a catalog or a collection folder nothing can be filed safely: the file stays.
  if (params_.catalog_db == nullptr) throw std::logic_error("the run has no catalog");
  if (params_.collection_folder.empty()) throw std::logic_error("the run has no collection folder");
  // Identity comes first because the later stages depend on it: the duplicate lookup needs the
  // size and hash, and the transfer verifies against that same hash.
  identify_file(f);
  process_identified(f);
}

void FileFiling::process_identified(FileFacts& f) {
  // The checks are repeated because this public method can also be entered directly, with facts
  // that were identified ahead of time.
  if (params_.catalog_db == nullptr) throw std::logic_error("the run has no catalog");
  if (params_.collection_folder.empty()) throw std::logic_error("the run has no collection folder");
  if (std::optional<SetAside> aside = plan_set_aside(f)) {
    // The name returned can differ from the one asked for, since the transfer numbers a name that
    // is taken. Everything recorded afterwards has to use the returned name.
    const auto [ok, actual] = host_.safe_transfer_file(f.fpath, aside->target, params_.copy_only, f.file_sha,
                                                       params_.dry_run, params_.prof);
    if (ok) {
      finish_set_aside(f, *aside, actual);
    } else {
      // The file stays in its source; so do its companions.
      pairing_.keep_at_source(f.pair_key);
    }
    return;
  }
  place_and_commit(f);
}

void hash_as_read(const std::string& w_path, bool whole, std::string& sha, struct stat& state) {
  // Clearing the state first makes st_ino 0 the answer on every path that does not prove which
  // file was read, including an early return or an exception.
  state = {};
  if (whole) {
    if (std::optional<OpenedFileDigest> read = sha256_of_regular_file(w_path)) {
      sha = std::move(read->sha256);
      // A digest is still returned when the file changed during the read, but without a status, so
      // later comparisons treat the file as unproven.
      if (read->one_version) state = read->state;
      return;
    }
    // Not a regular file under its own name, or unreadable: hashed as before (the failure told),
    // never taken for a file that was read.
    sha = calc_sha256(w_path);
    return;
  }
  // The head and tail are read by name: the file's status before and after, when they agree.
  struct stat before {};
  // A failed stat is reset to zero, which the test on st_ino below reads as "cannot be told".
  if (::stat(w_path.c_str(), &before) != 0) before = {};
  sha = calc_head_tail_hash_16mb(w_path);
  struct stat after {};
  // The status is kept only if both stats succeed and agree. If the file is rewritten while its
  // head and tail are being read, the two differ and state stays zero, although the hash is still
  // handed back.
  if (before.st_ino != 0 && ::stat(w_path.c_str(), &after) == 0 && same_file_state(before, after)) state = before;
}

void FileFiling::identify_file(FileFacts& f) {
  const std::string w = win_extended_path(f.fpath);
  // This overload of file_size throws when the file is gone or unreadable, which ends the file's
  // processing before anything has been moved or recorded.
  f.sz = static_cast<std::int64_t>(fs::file_size(w));
  f.pre = calc_prehash_8kb(w);
  // The transfer's own rule for its verification hash, so the file is read once for it.
  f.sha_is_whole = !params_.copy_only || f.sz <= transfer::FULL_HASH_MAX_BYTES;
  // A move is always hashed whole, because the source will disappear; a copy is hashed whole up to
  // and including the limit. With the 150 MiB limit, a 200 MiB video gets a head-and-tail hash
  // when copied and a whole SHA-256 when moved.
  hash_as_read(w, f.sha_is_whole, f.file_sha, f.hashed_state);
  // The record is moved out and its entry erased, so it is handed over once: a second call for the
  // same path finds nothing in the map.
  if (auto it = inspections_.find(f.fpath); it != inspections_.end()) {
    f.cached_photo = std::move(it->second);
    inspections_.erase(it);
  }
}

std::pair<bool, std::optional<std::string>> FileFiling::catalogued_copy(const FileFacts& f) {
  // The callback lets the catalog check a row against the file it points to. The sha_is_whole flag
  // goes along so that the stored file is compared by the same kind of hash as f.
  return params_.catalog_db->is_exact_duplicate(f.sz, f.file_sha, true, [&](const std::string& dst) {
    return library_file_holds(params_.dst_root, dst, f.sz, f.file_sha, f.sha_is_whole);
  });
}

// There are three outcomes: a duplicate is set aside, a duplicate that improves on an "Unknown"
// copy returns nullopt and is placed, and any other file is left to routing. The call also writes
// existing_orig, promoted_from_unknown and possibly cached_photo into f, which finish_placement
// reads later.
std::optional<SetAside> FileFiling::plan_set_aside(FileFacts& f) {
  auto [is_dup, existing] = catalogued_copy(f);
  f.existing_orig = existing.value_or("");
  f.promoted_from_unknown = false;
  std::optional<std::string> replacing;
  // A duplicate reported without a stored path cannot replace anything and stays a duplicate.
  if (is_dup && !f.existing_orig.empty()) replacing = place_replacing_unknown_copy(f, f.existing_orig);
  if (replacing) {
    const std::string& cand_loc = *replacing;
    is_dup = false;
    f.promoted_from_unknown = true;
    // The place found is stored in the inspection record because file_place looks there first; the
    // placement then uses this same place without another lookup. A file without a record gets a
    // minimal one with a keeping verdict.
    if (!f.cached_photo) {
      PhotoInspection made;
      made.hygiene = HygieneVerdict::keep();
      made.date = f.dt;
      made.location = cand_loc;
      f.cached_photo = std::move(made);
    } else {
      f.cached_photo->location = cand_loc;
    }
  }
  if (is_dup) return duplicate_set_aside(f);
  // A promoted file goes straight to the dated placement and skips the hygiene and messenger
  // routing.
  if (f.promoted_from_unknown) return std::nullopt;
  return routing(f);
}

// The order of the tests decides the result. Corruption is settled first, then messenger origin,
// then the other junk reasons. A screenshot inside a messenger's folder is therefore filed as
// "MESSENGER" and not counted as quarantined, while a corrupt file in that same folder goes to the
// corrupt bucket.
std::optional<SetAside> FileFiling::routing(const FileFacts& f) {
  HygieneVerdict verdict = hygiene_verdict(f);
  const bool corrupt = is_corrupt_reason(verdict);
  const std::string own_name(path_file_name(f.fpath));
  SetAside aside;
  aside.type = f.ext;
  std::optional<MessengerOrigin> origin;
  if (!corrupt) origin = detect_messenger_folder_origin(f.fpath);
  if (origin) {
    aside.folder = get_messengers_dir(params_.dst_root, origin->app, origin->sub_path);
    aside.place = "Messengers/" + origin->app + "/" + origin->sub_path;
    aside.status = "MESSENGER";
    aside.diag_category = "low_res";
  } else {
    // The folder rule only turns a keeping verdict into junk; a file already judged junk keeps its
    // more specific reason, which picks the bucket below.
    if (!verdict.is_junk && is_screenshot_folder_path(f.fpath)) verdict = HygieneVerdict::junk(hygiene_reason::SCREENSHOT_FOLDER);
    if (!verdict.is_junk) return std::nullopt;
    // These are the defaults for junk that has no bucket of its own. The branch for junk with a
    // face changes the folder but keeps the "junk" diagnostics key.
    aside.folder = params_.hygiene_folder;
    aside.diag_category = "junk";
    if (is_corrupt_reason(verdict)) {
      aside.folder = get_quarantine_dir(params_.dst_root, Q_CORRUPTED_OR_EMPTY, params_.prof);
      aside.diag_category = "corrupt";
    } else if (verdict.reason == hygiene_reason::LOW_RES_OR_NO_EXIF) {
      aside.folder = get_quarantine_dir(params_.dst_root, Q_LOW_RESOLUTION_OR_NO_EXIF, params_.prof);
      aside.diag_category = "low_res";
    } else if (verdict.reason == "hygiene_with_face") {
      aside.folder = get_quarantine_dir(params_.dst_root, Q_HYGIENE_WITH_FACES, params_.prof);
    }
    aside.place = verdict.reason;
    aside.status = "HYGIENE";
  }
  aside.target = join_path(aside.folder, own_name);
  return aside;
}

SetAside FileFiling::duplicate_set_aside(const FileFacts& f) const {
  const auto [base_name, file_ext] = split_stem_ext(path_file_name(f.fpath));
  SetAside dup;
  // The start of the hash tells apart duplicates that share a base name: "IMG_1.jpg" with a hash
  // starting "3fa94c1e" is asked for as "IMG_1_dup_3fa94c1e.jpg". Setting this tail is also what
  // marks the result as a duplicate for finish_set_aside.
  dup.companion_tail = "_dup_" + f.file_sha.substr(0, 8);
  dup.folder = params_.duplicate_folder;
  dup.target = join_path(dup.folder, transfer::fit_component(base_name, *dup.companion_tail, file_ext));
  dup.type = "photo_dup";
  dup.place = "Quarantine";
  dup.status = "DUPLICATE";
  dup.diag_category = "dups";
  return dup;
}

std::optional<std::string> FileFiling::place_replacing_unknown_copy(const FileFacts& f,
                                                                     const std::string& stored_copy) {
  // The cheap tests come first, since finding the place may mean reading or probing the file.
  // Without place folders in the layout, a known place would not change where the file goes.
  if (!layout_uses_place(params_.struct_idx)) return std::nullopt;
  const std::string stored_parent =
      ascii_lower(std::string(path_file_name(path_parent(clean_display_path(stored_copy)))));
  // Only the stored copy's immediate parent folder counts, in any letter case. A copy under
  // "Unknown_Location" does not match and is left where it is.
  if (stored_parent != "unknown") return std::nullopt;
  std::string place = file_place(f);
  if (is_placeless(place)) return std::nullopt;
  return place;
}

void FileFiling::finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst) {
  // The row describes the file at the name it really received, so this must run after a successful
  // transfer.
  params_.catalog_db->register_processed(f.fpath, f.sz, f.file_sha, f.pre, aside.type, capture_date_text(f.dt),
                                         aside.place, actual_dst, aside.status);
  if (aside.status == "HYGIENE") ++hygiene_isolated;
  host_.record_live_diag_set_aside(aside.diag_category, std::string(path_file_name(f.fpath)), f.sz);
  if (aside.companion_tail) {
    const std::string stem = split_stem_ext(path_file_name(f.fpath)).first;
    const std::string& tail = *aside.companion_tail;
    // Companions of a duplicate take the duplicate's stem and tail with their own extension, so
    // they still pair up: "IMG_1.aae" follows as "IMG_1_dup_3fa94c1e.aae".
    pairing_.move_companions(f.pair_key, aside.folder, [&stem, &tail](const std::string& c) {
      return transfer::fit_component(stem, tail, lower_ext(c));
    });
  } else {
    pairing_.move_companions(f.pair_key, aside.folder,
                            [](const std::string& c) { return std::string(path_file_name(c)); });
  }
  // The similarity pass also signs the pictures set aside, the duplicates aside.
  if (!aside.companion_tail) remember_document_answer(f, actual_dst);
}

HygieneVerdict FileFiling::hygiene_verdict(const FileFacts& f) {
  // The verdicts are tried from the cheapest to the dearest: the inspection record, one worked out
  // ahead, the injected test, and last the real test, which opens the file.
  if (f.cached_photo) return f.cached_photo->hygiene;
  if (f.verdict) return *f.verdict;
  if (seams_.fast_hygiene) return seams_.fast_hygiene(f.fpath, f.vid_probe);
  return check_fast_hygiene_photos(f.fpath, f.vid_probe);
}

void FileFiling::place_and_commit(FileFacts& f) {
  std::string place;
  const std::string target = plan_placement(f, place);
  // The number in the target is used up even if this transfer fails; the next file of the folder
  // gets a higher one.
  const auto [ok, actual_dst] =
      host_.safe_transfer_file(f.fpath, target, params_.copy_only, f.file_sha, params_.dry_run, params_.prof);
  if (!ok) {
    pairing_.keep_at_source(f.pair_key);
    return;
  }
  finish_placement(f, place, actual_dst);
}

std::string FileFiling::placement_dir(const FileFacts& f, std::string& place) {
  // The out parameter is reset first, so a layout without place folders still passes a defined
  // value to the catalog row.
  place = GENERAL_LOCATION;
  // A layout without place folders records no place: its photos' GPS is not read.
  if (layout_uses_place(params_.struct_idx)) {
    place = file_place(f);
  }
  return layout_target_dir(params_.collection_folder, params_.struct_idx, f.dt, f.ext, place);
}

std::string FileFiling::plan_placement(const FileFacts& f, std::string& place) {
  const std::string target_dir = placement_dir(f, place);

  // The folder is listed once a run, for the highest number its names already hold.
  if (!params_.dry_run && folder_counters.count(target_dir) == 0) {
    // The scan seeds the counter with the highest number present. If the names hold 7 and 12, the
    // counter starts at 12 and the next file gets 13; the gap is not filled.
    const std::string w_dir = win_extended_path(target_dir);
    std::error_code ec;
    if (fs::exists(w_dir, ec)) {
      std::int64_t max_seq = 0;
      fs::directory_iterator it(w_dir, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (auto n = sequence_number_of(it->path().filename().string()); n && *n > max_seq) max_seq = *n;
      }
      // A listing that breaks off is not fatal. The highest number seen so far is kept and the
      // folder is not listed again; the check for taken names below steps past whatever the scan
      // missed.
      if (ec) {
        write_stderr_line("[PHASE 1 DIR SCAN WARNING] Cannot list '" + target_dir + "': " +
                          transfer::os_error_text(ec.value()));
      }
      folder_counters[target_dir] = max_seq;
    }
  }

  const std::string& prefix = IMAGE_EXTS.count(f.ext) != 0 ? prefix_photo_str : prefix_video_str;
  // A folder that was not listed, because it does not exist yet or the run is dry, gets its entry
  // here starting at 0, so its first file is number 1. Photos and videos share the counter: a
  // photo given 13 is followed by a video given 14.
  std::int64_t& counter = folder_counters[target_dir];
  std::string target = join_path(target_dir, chrono_file_name(prefix, f.dt, ++counter, f.ext));
  // Each taken name moves the shared counter on, so later files do not try those numbers again. A
  // dry run skips both the listing and this check, so its numbers can differ from those of a real
  // run.
  if (!params_.dry_run) {
    while (something_at(target)) target = join_path(target_dir, chrono_file_name(prefix, f.dt, ++counter, f.ext));
  }
  return target;
}

void FileFiling::finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst) {
  // The new copy is already committed here, so the earlier one leaves the library only once its
  // replacement exists. It is left alone if nothing is found at its path any more.
  if (f.promoted_from_unknown && !f.existing_orig.empty() && something_at(f.existing_orig)) {
    upgrade_unknown_copy(f, place, actual_dst);
  }
  params_.catalog_db->register_processed(f.fpath, f.sz, f.file_sha, f.pre, f.ext, capture_date_text(f.dt),
                                         place, actual_dst, "COMPLETED",
                                         f.cached_photo ? f.cached_photo->camera_model : std::string());
  // The callback is told of the main file here and is also handed to move_companions below. A dry
  // run passes an empty function instead, as no library copy was made.
  const std::function<void(const std::string&)>& placed = params_.on_library_copy;
  if (placed && !params_.dry_run) placed(actual_dst);
  // The stem comes from the committed name, not the planned one, because the transfer may have
  // numbered it. If the photo ended up as "X_2.jpg", then "IMG_1.aae" must become "X_2.aae" to
  // remain its companion.
  const std::string actual_stem = split_stem_ext(path_file_name(actual_dst)).first;
  pairing_.move_companions(
      f.pair_key, std::string(path_parent(actual_dst)),
      [&actual_stem](const std::string& c) { return transfer::fit_component(actual_stem, "", lower_ext(c)); },
      params_.dry_run ? std::function<void(const std::string&)>() : placed);
  remember_document_answer(f, actual_dst);
}

void FileFiling::remember_document_answer(const FileFacts& f, const std::string& actual_dst) {
  DocumentAnswerStore* store = params_.document_answers;
  // The store is keyed by the content hash, so a head-and-tail hash is refused: files that differ
  // only in the middle would share one answer.
  if (store == nullptr || params_.dry_run || !f.sha_is_whole || f.file_sha.empty()) return;
  if (!f.cached_photo || !f.cached_photo->document_answer) return;
  // Inspected, then hashed: the answer belongs to the hash only when nothing changed the file in
  // between (the copy itself is verified against the same hash).
  if (f.hashed_state.st_ino == 0 || !same_file_state(f.cached_photo->source_state, f.hashed_state)) return;
  struct stat committed {};
  // Failing to read the committed file's status only loses the remembered answer; the filing
  // itself stands.
  if (::stat(win_extended_path(actual_dst).c_str(), &committed) != 0) return;
  store->remember_answer(f.file_sha, file_extension(f.fpath), *f.cached_photo->document_answer,
                         f.cached_photo->paper_answer, f.cached_photo->similarity_records);
  store->remember_copy(f.file_sha, committed);
}

void FileFiling::upgrade_unknown_copy(const FileFacts& f, const std::string& place, const std::string& actual_dst) {
  SQLiteCatalogEngine& catalog = *params_.catalog_db;
  // The cleaned path is used to take the name and folder apart, while the catalog calls below keep
  // the path exactly as the catalog returned it, so that the deletion matches its row.
  const std::string existing = clean_display_path(f.existing_orig);
  const std::string u_dir(path_parent(existing));
  const auto [u_base, u_ext] = split_stem_ext(path_file_name(existing));
  const std::string target = join_path(
      params_.duplicate_folder, transfer::fit_component(u_base, "_unknown_dup_" + f.file_sha.substr(0, 8), u_ext));
  // The earlier copy always leaves the library (a move). The move verifies by the whole-file
  // hash, so a head-and-tail hash must not be handed over as if it were one.
  const std::string known = f.sha_is_whole ? f.file_sha : std::string();
  const auto [ok_u, actual_u_dup] =
      host_.safe_transfer_file(f.existing_orig, target, false, known, params_.dry_run, params_.prof);
  // If the move fails, the earlier copy keeps its file, row and companions, and the library holds
  // both copies.
  if (!ok_u) return;
  // The old row is removed before the file is registered again at its new location. The size and
  // hashes of f serve for the earlier copy too, because the two are exact duplicates.
  catalog.delete_by_final_dsts({f.existing_orig});
  catalog.register_processed(f.existing_orig, f.sz, f.file_sha, f.pre, "photo_dup", capture_date_text(f.dt),
                             "Quarantine", actual_u_dup, "DUPLICATE");

  const std::string u_dup_stem = split_stem_ext(path_file_name(actual_u_dup)).first;
  for (const char* ext : {".aae", ".xmp", ".mov"}) {
    const std::string candidate = join_path(u_dir, u_base + ext);
    const std::string w_cand = win_extended_path(candidate);
    if (!something_at(candidate)) continue;
    // A video with the same stem may be a recording in its own right, so a .mov above the
    // live-photo size limit, or one whose size cannot be read, stays in the folder.
    if (std::string_view(ext) == ".mov") {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(w_cand, ec);
      if (ec || size > static_cast<std::uintmax_t>(LIVE_PHOTO_MAX_BYTES)) continue;
    }
    // The companion was not hashed, so no known hash is passed. Its name follows the stem the
    // earlier copy really received in the duplicates folder.
    const auto [ok_c, moved_to] =
        host_.safe_transfer_file(candidate, join_path(params_.duplicate_folder, transfer::fit_component(u_dup_stem, "", ext)),
                                 false, "", params_.dry_run, params_.prof);
    (void)moved_to;
    if (ok_c) catalog.delete_by_final_dsts({candidate});
  }
  if (!params_.dry_run) {
    // Only the emptied folder itself goes, never its parents; any error leaves it.
    std::error_code ec;
    const std::string w_dir = win_extended_path(u_dir);
    // The emptiness test keeps the folder while other photos or a large .mov are still in it, and
    // fs::remove is not recursive, so a file that arrives in between makes it fail instead of
    // being deleted.
    if (fs::is_directory(w_dir, ec) && fs::is_empty(w_dir, ec) && !ec) fs::remove(w_dir, ec);
  }
  // The earlier copy may be one of an earlier run, which this run's scan never counted.
  host_.record_live_diag("dups", f.sz, 1, false);
  host_.append_log("📍 Upgraded photo from 'Unknown' to '" + place + "': " + std::string(path_file_name(actual_dst)));
}

std::string FileFiling::file_place(const FileFacts& f) const {
  // The record wins even for a video, which is how the place chosen in plan_set_aside for a
  // promoted file reaches the placement.
  if (f.cached_photo) return f.cached_photo->location;
  // A probe that failed (a time-out, a tool that did not start) learnt nothing: the video is
  // probed again, as for a file the indexing did not probe.
  const bool probed = f.vid_probe != nullptr && !f.vid_probe->probe_error &&
                      VIDEO_EXTS.count(file_extension(f.fpath)) != 0;
  // The probe shortcut is taken only when no location function was injected; otherwise the
  // injected one would be bypassed for probed videos.
  if (probed && !seams_.extract_location) return transfer::video_place(*f.vid_probe);
  return seams_.location_of(f.fpath);
}

}  // namespace kestrix::photo_ingest
