/*
 * Moves the pictures that a detector takes for documents or screenshots out of a collection into
 * one documents folder, together with their companion files. run_documents_pass finds the next
 * sequence number, lists the pictures and has an earlier killed pass settled before it moves
 * anything. Detection runs on a thread pool, while naming, moving and catalog rows stay on the
 * calling thread, in the order of the walk. A failure of one file is logged and the loop goes on.
 */
#include "kestrix/curation/document_pass/document_pass.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/curation/document_pass/collection_walk.hpp"
#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix::curation {

namespace {

// Group 1 is the six-digit number before the extension, with or without a three-digit suffix after
// it: "_000042.jpg" and "_000042_001.jpg" both give 000042.
const Regex& doc_seq_re() {
  static const Regex re(R"(_(\d{6})(?:_\d{3})?\.[^.]+$)");
  return re;
}

// The walk looks up the lower case of each name, so an entry with a capital letter here would
// never match. Skipping the documents folder also keeps pictures already moved from being tested
// again.
const std::set<std::string, std::less<>>& docs_skipped_folders() {
  static const std::set<std::string, std::less<>> names = {"kestrix documents", "kestrix messengers",
                                                           "kestrix history", "kestrix quarantine"};
  return names;
}

// A dangling link counts as an entry, so its name is taken; an lstat failure of whatever kind
// reads as absent.
bool entry_exists(const std::string& plain) {
  struct stat st {};
  return ::lstat(win_extended_path(plain).c_str(), &st) == 0;
}

// The size of a file, or the error.
std::int64_t file_size_or_throw(const std::string& plain) {
  // Follows a link, unlike entry_exists, so the size is that of the target.
  struct stat st {};
  if (::stat(win_extended_path(plain).c_str(), &st) != 0) throw OSError(errno, "Cannot read the size");
  return static_cast<std::int64_t>(st.st_size);
}

std::string dated_name(const std::string& term, MediaDateTime dt, std::int64_t seq, const std::string& ext) {
  // Rounding down to the day, not towards zero, keeps a time before 1970 on its own day. The term
  // "photo", 5 March 2021, number 42 and ".jpg" give photo_2021_03_05_000042.jpg.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(dt)};
  return fmt::format("{}_{}_{:02}_{:02}_{:06}{}", term, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), seq, ext);
}

}  // namespace

std::int64_t max_document_sequence(const std::vector<std::string>& names) {
  std::int64_t best = 0;
  for (const std::string& n : names) {
    const auto groups = doc_seq_re().search_groups(n);
    if (!groups || groups->size() < 2 || !(*groups)[1]) continue;
    // Six digits fit easily, and the leading zeros drop out: 000042 counts as 42. If no name
    // matches, the result stays 0 and the caller starts at 1.
    best = std::max<std::int64_t>(best, std::stoll(*(*groups)[1]));
  }
  return best;
}

DocumentPassResult run_documents_pass(CurationPassHost& host, const std::string& collection_folder,
                                      const std::string& dst_root, const CurationPassSettings& settings,
                                      const DocumentAnswerStore* answers) {
  DocumentPassResult result;
  const bool is_dry = settings.dry_run;
  const std::string docs_dir = join_path(dst_root, DOCUMENTS_FOLDER_NAME);
  if (!is_dry) {
    transfer::make_library_folder(dst_root, docs_dir);
  }
  if (!entry_exists(collection_folder)) return result;

  std::int64_t max_doc_seq = 0;
  // A dry run has not created the folder, so it may be missing; the numbering then starts at 1.
  if (entry_exists(docs_dir)) {
    platform::Listing listing;
    if (const std::error_code ec = platform::list_folder(win_extended_path(docs_dir), listing)) {
      // The maximum stays 0 after this warning, and in a real run the search for a free name
      // further down steps past the names in use.
      write_stderr_line("[DOCS SEQ SCAN WARNING] Cannot list '" + clean_display_path(docs_dir) + "': " + ec.message());
    } else {
      max_doc_seq = max_document_sequence(listing.entry_names());
    }
  }
  std::int64_t seq_idx = max_doc_seq + 1;

  CollectionListOptions list_options;
  list_options.skipped_folder_names = docs_skipped_folders();
  list_options.keep_file = [](std::string_view name) { return IMAGE_EXTS.contains(file_extension(name)); };
  // Complete before the first move and not changed afterwards: the pool's tasks keep pointers to
  // its strings.
  const std::vector<std::string> all_imgs = list_collection_files(collection_folder, list_options);

  const auto tot = static_cast<std::int64_t>(all_imgs.size());
  const double start_time = host.wall_clock_seconds();
  const std::string& term = settings.prefix_photo;
  if (!is_dry) {
    // A killed pass may have left the staging file of a picture or of one of its companions (a
    // sidecar, a clip), which stays beside the picture's old place: every file of the collection
    // may be what a staging file holds.
    CollectionListOptions every_file;
    every_file.skipped_folder_names = docs_skipped_folders();
    // Staging files are left out so that one leftover cannot pass for the source of another.
    every_file.keep_file = [](std::string_view name) { return name.find(".staging_") == std::string_view::npos; };
    reconcile_before_pass(host, dst_root, settings, {docs_dir}, list_collection_files(collection_folder, every_file));
  }
  CuratedMoves moves(host, dst_root, settings, "DOCUMENT", "DOCS", true);

  // The detector tests the files on the pool, a few decodes ahead of the walk; the moves follow
  // here in the walk's order. A file whose answer this run's ingest worked out costs a status
  // read and no pool slot, so the window counts only the files that decode: the pool stays busy
  // across long runs of answered files, and nothing decodes far ahead, so a pause or a cancel
  // stops the decoding soon.
  const unsigned workers = std::max(1u, host.document_test_workers());
  // The pool and the batch are declared after all_imgs and so destroyed before it, which matters
  // because the tasks read its strings.
  platform::ThreadPool pool(workers, "kx-documents");
  platform::TaskBatch<bool> tests(pool);
  const std::size_t ahead = 4 * static_cast<std::size_t>(workers);
  struct PlannedTest {
    std::optional<bool> stored;  // the ingest's answer
    std::size_t task = 0;        // else the detector's task
  };
  std::vector<PlannedTest> planned;
  planned.reserve(all_imgs.size());
  std::size_t decoding_ahead = 0;  // tasks of files from the walk's position on
  std::size_t passed = 0;          // files before the walk's position, taken off that count
  // Drops the files the walk has passed from the count, then plans until the window is full. With
  // 2 workers the window is 8: if files 0 to 2 have stored answers and the rest do not, the first
  // call plans files 0 to 10. The call for file 4 takes file 3 off the count and plans file 11.
  // The file at walk_at is planned on return, since the count is 0 if the plan has only just
  // reached it.
  const auto plan_ahead = [&](std::size_t walk_at) {
    for (; passed < walk_at; ++passed) {
      if (!planned[passed].stored) --decoding_ahead;
    }
    while (planned.size() < all_imgs.size() && decoding_ahead < ahead) {
      const std::string* path = &all_imgs[planned.size()];
      PlannedTest t;
      if (answers != nullptr) t.stored = answers->answer_for_file(*path);
      if (!t.stored) {
        t.task = tests.submit([&host, path] { return host.is_document_or_screenshot(*path); });
        ++decoding_ahead;
      }
      planned.push_back(t);
    }
  };
  // planned.at throws for a file not planned yet, so plan_ahead must have run for this position
  // first.
  const auto answer_of = [&](std::size_t i) {
    const PlannedTest& t = planned.at(i);
    return t.stored ? *t.stored : tests.get(t.task);
  };

  for (std::int64_t idx = 0; idx < tot; ++idx) {
    const std::string& fp = all_imgs[static_cast<std::size_t>(idx)];
    plan_ahead(static_cast<std::size_t>(idx));
    if (host.check_pause_or_cancel()) {
      result.cancelled = true;
      // Files already moved stay moved and counted; the loop is left by break so that the closing
      // step below still runs.
      tests.cancel();
      break;
    }
    const std::string fname(path_file_name(path_without_trailing_slashes(fp)));
    try {
      const std::string ext = file_extension(fp);
      // Asked inside the try, so an exception from the answer is logged against this file alone.
      if (answer_of(static_cast<std::size_t>(idx))) {
        std::string target_name;
        if (CHRONO_MEDIA_NAME_RE().match(fname)) {
          // The name is kept without looking for a free one; a name already taken is left to the
          // transfer, which never replaces a file.
          target_name = fname;
        } else {
          const MediaDateTime dt = host.extract_date_robust(fp);
          target_name = dated_name(term, dt, seq_idx, ext);
          if (!is_dry) {
            // If number 8 is taken for this term, date and extension, 9 is tried next. The number
            // stays advanced for the files that follow.
            while (entry_exists(join_path(docs_dir, target_name))) {
              ++seq_idx;
              target_name = dated_name(term, dt, seq_idx, ext);
            }
          }
        }
        std::int64_t sz_doc = 0;
        // The size only feeds the live figures, so when it cannot be read it counts as 0 and the
        // move is still tried.
        try {
          sz_doc = file_size_or_throw(fp);
        } catch (const OSError& e) {
          write_stderr_line("[DOCS STAT WARNING] '" + fname + "': " + e.what());
        }
        const auto [ok, actual_doc_dst] =
            host.safe_transfer_file(fp, join_path(docs_dir, target_name), /*copy_only=*/false, is_dry);
        if (ok) {
          // Advances only after a successful transfer, so a failed one leaves its number for the
          // next file. A picture that kept its own name uses up a number too.
          ++seq_idx;
          ++result.count;
          host.record_live_diag("docs", sz_doc, 1, false);
          moves.moved(fp, actual_doc_dst);
          const std::string orig_dir(path_parent(clean_display_path(fp)));
          moves.emptied_dirs.insert(orig_dir);
          const std::string orig_stem = splitext(fname).root;
          // Companions take the stem the picture really got, which may differ from the one asked
          // for. If IMG_1.jpg became photo_2021_03_05_000008.jpg, its IMG_1.XMP goes to
          // photo_2021_03_05_000008.xmp, with the extension as spelt in the list below.
          const std::string new_doc_stem = splitext(path_file_name(path_without_trailing_slashes(actual_doc_dst))).root;
          for (const std::string_view sc_ext : {".aae", ".xmp", ".mov"}) {
            const std::optional<std::string> sc_src =
                find_companion_ignoring_case(orig_dir, orig_stem + std::string(sc_ext));
            if (!sc_src) continue;
            // A clip of exactly the limit still goes along. A larger one, or one whose size cannot
            // be read, stays where it is without a message.
            if (sc_ext == ".mov") {
              std::int64_t sz = 0;
              try {
                sz = file_size_or_throw(*sc_src);
              } catch (const OSError&) {
                continue;
              }
              if (sz > COMPANION_MOV_MAX_BYTES) continue;
            }
            const auto [ok_sc, actual_sc_dst] = host.safe_transfer_file(
                *sc_src, join_path(docs_dir, new_doc_stem + std::string(sc_ext)), false, is_dry);
            // A companion gets a catalog row but does not add to result.count; if its transfer
            // reports failure, the picture stays moved.
            if (ok_sc && !actual_sc_dst.empty()) moves.moved(*sc_src, actual_sc_dst);
          }
        }
      }
    } catch (const std::exception& e) {
      log_pass_file_failure(host, "DOCS", fname, e);
    }
    // Outside the try, so files that failed or were no documents advance the progress as well.
    show_pass_progress(host, idx, tot, 10, start_time, DOCUMENTS_PROGRESS_LABEL);
  }

  // Reached after a cancel too, so the moves made until then still get their waiting rows and the
  // pruning of emptied folders.
  if (!is_dry) moves.close(collection_folder);
  return result;
}

}  // namespace kestrix::curation
