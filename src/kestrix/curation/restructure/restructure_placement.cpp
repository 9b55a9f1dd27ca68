#include "kestrix/curation/restructure/restructure_placement.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::restructure {

namespace {

constexpr std::array<std::string_view, 7> GENERIC_PLACE_LABELS = {
    "", "unknown", "unknown_location", "quarantine", "cinema", "sem_gps", "general"};
constexpr std::array<std::string_view, 6> NEVER_PLACE_FOLDERS = {"videos",  "unknown_location", "pictures",
                                                                 "fotos",   "sem_gps",          "photos"};

template <std::size_t N>
bool lower_in(std::string_view value, const std::array<std::string_view, N>& names) {
  const std::string lower = unicode_lower(value);
  for (std::string_view n : names) {
    if (lower == n) return true;
  }
  return false;
}

std::string stripped(std::string_view s) { return std::string(unicode_strip(s)); }

// True when something (a file, a folder, a link, even a dangling one) is at `path`. A path that
// cannot be examined counts as free: the no-replace rename is the final guard.
bool something_at(const std::string& path) {
  struct stat st {};
  return file_system_ops().lstat(win_extended_path(path), &st) == 0;
}

std::string two_digits(unsigned v) { return fmt::format("{:02d}", v); }

}  // namespace

bool is_generic_place_label(std::string_view label) { return lower_in(label, GENERIC_PLACE_LABELS); }
bool is_never_place_folder(std::string_view name) { return lower_in(name, NEVER_PLACE_FOLDERS); }

std::pair<std::string, std::string> split_last_dot(std::string_view fname) {
  std::string stem = file_stem(fname);
  std::string ext(fname.substr(stem.size()));
  return {std::move(stem), std::move(ext)};
}

std::string collision_name(std::string_view fname, int counter) {
  auto [stem, ext] = split_last_dot(fname);
  const std::string suffix = "_r" + std::to_string(counter);
  const std::size_t fixed = suffix.size() + ext.size();
  if (stem.size() + fixed > MAX_NAME_BYTES) {
    const std::size_t budget = fixed < MAX_NAME_BYTES ? MAX_NAME_BYTES - fixed : 0;
    stem = std::string(utf8_prefix(stem, std::string::npos, budget));
  }
  return stem + suffix + ext;
}

void make_folders(const std::string& folder, const std::string& bound, std::vector<std::string>* made) {
  const std::string full = win_extended_path(folder);
  const std::string bound_full = bound.empty() ? std::string() : win_extended_path(bound);
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  std::size_t pos = 1;
  while (pos <= full.size()) {
    std::size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    const std::string part = full.substr(0, next);
    pos = next + 1;
    // Below the bound every folder must be a folder of its own: a link there would lead the
    // file out of the tree.
    const bool below_bound =
        !bound_full.empty() && part.size() > bound_full.size() && part.compare(0, bound_full.size(), bound_full) == 0 &&
        (bound_full == "/" || part[bound_full.size()] == '/');
    if (below_bound ? ops.lstat(part, &st) == 0 : ops.stat(part, &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      throw OSError(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR,
                    "Cannot use '" + clean_display_path(part) + "' as a folder");
    }
    const int err = ops.mkdir(part, 0777);
    if (err == 0) {
      if (made != nullptr) made->push_back(part);
      continue;
    }
    if (err == EEXIST && (below_bound ? ops.lstat(part, &st) : ops.stat(part, &st)) == 0 && S_ISDIR(st.st_mode)) {
      continue;
    }
    throw OSError(err == EEXIST ? ENOTDIR : err, "Cannot create folder '" + clean_display_path(part) + "'");
  }
}

PlacementRun::PlacementRun(RestructureHost& host, std::string collection_dir)
    : host_(host),
      collection_dir_(std::move(collection_dir)),
      year_re_("^(19|20)[0-9]{2}$"),
      month_re_("^(0[1-9]|1[0-2])(?:_.*)?$"),
      fn_date_re_("((?:19|20)[0-9]{2})[-_](0[1-9]|1[0-2])[-_](0[1-9]|[12][0-9]|3[01])"),
      db_date_re_("^((?:19|20)[0-9]{2})[-/](0[1-9]|1[0-2])") {}

std::string PlacementRun::relative_folder(const std::string& fp_item) const {
  const std::string folder(path_parent(fp_item));
  if (folder == collection_dir_) return {};
  const std::string prefix = collection_dir_ == "/" ? "/" : collection_dir_ + "/";
  if (folder.size() > prefix.size() && folder.compare(0, prefix.size(), prefix) == 0) {
    return folder.substr(prefix.size());
  }
  return folder;
}

YearMonth PlacementRun::_parse_year_month(const std::string& fp_item, std::string_view db_date_str) const {
  const std::string db_date = stripped(db_date_str);
  if (auto m = db_date_re_.match_at_start(db_date)) return {*m->group(1), *m->group(2)};

  if (auto groups = fn_date_re_.search_groups(path_file_name(path_without_trailing_slashes(fp_item))))
    return {*(*groups)[1], *(*groups)[2]};

  const std::string rel = relative_folder(fp_item);
  if (!rel.empty() && rel != ".") {
    const std::size_t cut = rel.find('/');
    if (cut != std::string::npos) {
      const std::string first = rel.substr(0, cut);
      const std::size_t cut2 = rel.find('/', cut + 1);
      const std::string second = rel.substr(cut + 1, cut2 == std::string::npos ? std::string::npos : cut2 - cut - 1);
      if (year_re_.search(first) && month_re_.search(second)) return {first, second.substr(0, 2)};
    }
  }

  const LocalDateTime dt = host_.extract_date_robust(fp_item);
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(dt)};
  return {std::to_string(static_cast<int>(ymd.year())), two_digits(static_cast<unsigned>(ymd.month()))};
}

PlaceChoice PlacementRun::_resolve_location(const std::string& fp_item, std::string_view db_loc_str) const {
  const std::string db_loc = stripped(db_loc_str);
  if (!db_loc.empty() && !is_generic_place_label(db_loc)) {
    return {sanitize_clean_name(db_loc, DEFAULT_PLACE_NAME), std::nullopt};
  }

  const std::string rel = relative_folder(fp_item);
  if (!rel.empty() && rel != ".") {
    const std::string own = stripped(path_file_name(path_parent(fp_item)));
    if (!own.empty() && !is_never_place_folder(own) && !year_re_.search(own) && !month_re_.search(own)) {
      return {sanitize_clean_name(own, DEFAULT_PLACE_NAME), own};
    }
  }

  // The label comes from the file's own metadata (a video's tags, for one): it is cleaned like
  // every other folder name, so that a label holding "/" or ".." neither nests nor leaves the
  // collection. Valid labels ("General", "Unknown", city names) come through unchanged.
  const std::string label = host_.extract_location(fp_item);
  std::optional<std::string> record;
  if (!label.empty() && !is_generic_place_label(label)) record = label;
  return {sanitize_clean_name(label, DEFAULT_PLACE_NAME), record};
}

TargetChoice PlacementRun::free_from(const std::string& target_dir, const std::string& fname,
                                     int first_counter) const {
  for (int counter = first_counter;; ++counter) {
    const std::string candidate = join_path(target_dir, collision_name(fname, counter));
    if (!something_at(candidate)) return {candidate, target_dir, fname, counter};
  }
}

TargetChoice PlacementRun::_unique_target(const std::string& target_dir, const std::string& fname,
                                          const std::string& src_path) const {
  const std::string candidate = join_path(target_dir, fname);
  const std::string cand_key = path_comparison_key(win_extended_path(candidate), NATIVE_PATH_STYLE);
  const std::string src_key = path_comparison_key(win_extended_path(src_path), NATIVE_PATH_STYLE);
  if (cand_key == src_key) return {candidate, target_dir, fname, 0};
  if (!something_at(candidate)) return {candidate, target_dir, fname, 0};
  return free_from(target_dir, fname, 2);
}

MoveResult PlacementRun::_atomic_move_one(const std::string& src_p, const TargetChoice& dst) {
  make_folders(std::string(path_parent(dst.path)), collection_dir_, &made_folders_);
  const std::string src_w = win_extended_path(src_p);
  // What the rename puts in place, read from the file opened under the source's name: its line
  // names these bytes, so that whatever later acts on the line (a revert) acts only on this file,
  // never on another writer's file that came to stand under the journalled name.
  std::string why;
  const std::optional<run_journal::PlacedFile> opened = run_journal::open_placed_file(src_w, &why);
  if (!opened) {
    host_.log("\u2716 [RESTRUCTURE] '" + clean_display_path(src_p) + "' stays where it is: " + why);
    return {false, ""};
  }
  TargetChoice target = dst;
  for (;;) {
    // The line goes first: a move is never on disk without its line. A stop between the two
    // leaves a line whose destination does not exist, which an undo passes over.
    host_.manifest_entry(src_p, target.path, "MOVE", opened->bytes);
    // The name must still hold the file that was hashed, unchanged: else the line's bytes are not
    // what the rename would move.
    if (!opened->still_at(src_w)) {
      host_.log("\u2716 [RESTRUCTURE] '" + clean_display_path(src_p) +
                "' stays where it is: it changed while it was being moved");
      return {false, ""};
    }
    const int err = file_system_ops().rename_no_replace(src_w, win_extended_path(target.path));
    if (err == 0) return {true, target.path};
    if (err == EEXIST) {
      // Something arrived at the target after it was found free: it stays, the file takes the
      // next free name of the series.
      target = free_from(target.dir, target.fname, target.counter < 2 ? 2 : target.counter + 1);
      continue;
    }
    return host_.safe_transfer_file(src_p, target.path);
  }
}

}  // namespace kestrix::restructure
