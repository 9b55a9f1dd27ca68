#pragma once
// The per-file decisions of one restructuring run: the year and month folder of a file, its place
// folder (layouts 2 and 3) and the place to record in the catalog, a target path at which nothing
// is overwritten, and the move itself with its journal line.
//
// A PlacementRun lives for one call of restructure_library_folders: it holds the run's collection
// folder (absolute, plain) and its three name patterns, and reaches the application object only
// through RestructureHost. Paths are '/'-separated absolute plain paths.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/curation/restructure/restructure_host.hpp"
#include "kestrix/text/regex.hpp"

namespace kestrix::restructure {

// The default place folder for a value that cleans to nothing or to a reserved device name.
inline constexpr std::string_view DEFAULT_PLACE_NAME = "Unknown_Location";
// The longest file name the file system takes, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// Place labels that count as no place (compared lower-cased).
bool is_generic_place_label(std::string_view label);
// Folder names that are never a place (compared lower-cased).
bool is_never_place_folder(std::string_view name);

// `fname` split at its last dot: (stem, extension with its dot). A name without a dot, or whose
// only dots lead it, has an empty extension.
std::pair<std::string, std::string> split_last_dot(std::string_view fname);
// The collision name number `counter` (2, 3, ...) of `fname`: stem + "_r" + counter + extension,
// the stem cut at a character boundary when the whole would pass MAX_NAME_BYTES.
std::string collision_name(std::string_view fname, int counter);

struct YearMonth {
  std::string year;   // four digits
  std::string month;  // two digits, 01 to 12
  bool operator==(const YearMonth&) const = default;
};

struct PlaceChoice {
  std::string folder;                 // the place folder's name
  std::optional<std::string> record;  // the place to write into the catalog, or none
  bool operator==(const PlaceChoice&) const = default;
};

// A target chosen by _unique_target: the folder, the name asked for, and which name of its
// collision series the path is (0: the name itself; 2, 3, ...: its "_rN" form).
struct TargetChoice {
  std::string path;
  std::string dir;
  std::string fname;
  int counter = 0;
};

class PlacementRun {
 public:
  // `collection_dir`: absolute plain path of the collection being restructured.
  PlacementRun(RestructureHost& host, std::string collection_dir);

  const std::string& collection_dir() const { return collection_dir_; }
  const Regex& year_re() const { return year_re_; }
  const Regex& month_re() const { return month_re_; }
  const Regex& fn_date_re() const { return fn_date_re_; }

  // The folder of `fp_item` relative to the collection folder ("" for a file lying directly in
  // it; the folder itself when it is not below the collection).
  std::string relative_folder(const std::string& fp_item) const;

  // The year and month of a file: the catalog date, the file name, the two top folders below the
  // collection, else the date the host reads from the file.
  YearMonth _parse_year_month(const std::string& fp_item, std::string_view db_date_str) const;
  // The place folder of a file and the place to record: the catalog's place, the file's own
  // folder name, else the place the host reads from the file. Every folder name is cleaned.
  PlaceChoice _resolve_location(const std::string& fp_item, std::string_view db_loc_str) const;
  // A path in `target_dir` at which nothing exists (or `src_path` itself): `fname`, else its
  // "_r2", "_r3", ... forms. Only looks at the file system; a path that cannot be examined
  // counts as free.
  TargetChoice _unique_target(const std::string& target_dir, const std::string& fname,
                              const std::string& src_path) const;
  // Moves `src_p` to the chosen target: creates the target folder (its error passes to the
  // caller), reads the file's bytes from its descriptor, journals "MOVE" with them and then,
  // while the name still holds that file unchanged, renames without ever replacing a file (a file
  // that cannot be read whole, or changed, stays: (false, "")). A target taken
  // meanwhile makes it take the next free collision name (journalled anew); any other failure
  // of the rename hands the file to the host's verified transfer, whose result is returned.
  MoveResult _atomic_move_one(const std::string& src_p, const TargetChoice& dst);

  // The folders the moves created (file-system form), in the order they were made.
  const std::vector<std::string>& made_folders() const { return made_folders_; }

 private:
  TargetChoice free_from(const std::string& target_dir, const std::string& fname, int first_counter) const;

  RestructureHost& host_;
  std::string collection_dir_;
  Regex year_re_;
  Regex month_re_;
  Regex fn_date_re_;
  Regex db_date_re_;
  std::vector<std::string> made_folders_;
};

// Creates `folder` with its missing parents; throws OSError for the first one that cannot be
// made (an existing folder is fine). Below `bound` (when given) an existing link is no folder.
// Each folder it creates is appended to `made` (file-system form) when given.
void make_folders(const std::string& folder, const std::string& bound = "", std::vector<std::string>* made = nullptr);

}  // namespace kestrix::restructure
