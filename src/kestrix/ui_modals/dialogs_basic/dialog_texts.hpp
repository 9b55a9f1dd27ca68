#pragma once
// The texts of the confirmation dialogs, worked out without Tk so that tests can hold them to
// tables: the pre-flight summary rows, the rows of the deferred executable folders, and the
// privacy terms read from their resource file and the block chosen for a language.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/platform/volume_space.hpp"

namespace kestrix {

inline constexpr double PREFLIGHT_LOW_SPACE_GB = 20.0;
inline constexpr const char* PRIVACY_TERMS_FILE_NAME = "privacidade.txt";

// "(N) A | B | C" with " (+M)" beyond three folders; `pf_src_refine` when there is none.
std::string preflight_sources_text(const std::vector<std::string>& src_dirs, std::string_view lang);
// The extensions in ascending order, the first ten joined with ", ", then " (+N)" for the rest.
std::string preflight_formats_text(std::vector<std::string> target_exts);
// A dry run wins over copy-only.
std::string preflight_mode_text(bool copy_only, bool dry_run, std::string_view lang);

struct DestinationSpace {
  double free_gb = 0.0;   // free bytes / 2^30
  double total_gb = 0.0;  // total bytes / 2^30
  bool low = false;       // free below 20 GB, tested on the unrounded value
};
// Measures the volume of `dst`, or of its nearest existing ancestor when it does not exist yet.
// A failing query writes "[PREFLIGHT DISK USAGE WARNING] Cannot query free space for '<dst>': <error>"
// to standard error and answers zeros, not low.
DestinationSpace measure_destination_space(const std::string& dst, const platform::VolumeSpaceProvider& volumes);
// "F.FF GB / T.TT GB", followed by `pf_space_warn_tag` when low.
std::string preflight_space_text(const DestinationSpace& space, std::string_view lang);

// The check-box text of one deferred folder: two lines, count and trigger, then the folder.
std::string deferred_row_text(const std::string& folder, const std::string& trigger, long long audio_count);

// Bytes as UTF-8 text: a leading byte-order mark dropped, every ill-formed sequence replaced by
// U+FFFD, CR LF and lone CR read as LF.
std::string decode_terms_bytes(std::string_view bytes);
// The whole terms file at `path`, decoded and stripped; "" when nothing is there. A file that
// cannot be read writes "[PRIVACY I/O WARNING] Cannot read '<path>': <error>" and answers "".
std::string read_terms_file_at(const std::string& path);
// The terms to show in `lang_name` from the stripped file text `raw`: the language's block, else
// the English block, else the whole text; the built-in `priv_default_text` when `raw` is empty. A
// block with no text of its own (only blank lines and rules before the next heading) is empty.
std::string extract_localized_terms(const std::string& raw, const std::string& lang_name);

}  // namespace kestrix
