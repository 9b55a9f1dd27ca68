// The images that past runs took out of folders, read back from their manifests through the one
// journal reader.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST_PREFIX = "manifest_";
constexpr std::string_view MANIFEST_SUFFIX = ".jsonl";
constexpr std::string_view EXACT_DUPLICATES = "Exact_Duplicates";

// A manifest field as text: absent, null, false, zero, "" and empty containers give "";
// a string its text; another value its JSON text ("True" for true). Trimmed of white space.
std::string field_text(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !json_truthy(*it)) return {};
  if (it->is_string()) return std::string(unicode_strip(it->get_ref<const std::string&>()));
  if (it->is_boolean()) return "True";
  return std::string(unicode_strip(json_dumps(*it)));
}

void warning(std::string_view tag, std::string_view name, std::string_view error) {
  std::string line(tag);
  line.append(" '").append(name).append("': ").append(error);
  write_stderr_line(line);
}

}  // namespace

ManifestImageIndex CinemaMetadataAndPosterEngine::build_past_image_manifest_index(const std::string& log_dir) {
  ManifestImageIndex index;
  const std::string w_log_dir = win_extended_path(log_dir);
  std::error_code ec;
  if (w_log_dir.empty() || !fs::exists(fs::symlink_status(w_log_dir, ec))) return index;

  std::vector<std::string> names;
  {
    fs::directory_iterator it(w_log_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(MANIFEST_PREFIX) && name.ends_with(MANIFEST_SUFFIX)) names.push_back(name);
    }
    if (ec) {
      write_stderr_line("[POSTER INDEX I/O WARNING] Cannot list '" + log_dir + "': " + ec.message());
      return index;
    }
  }
  if (names.empty()) return index;
  // A log folder that others could have written vouches for none of its manifests: said once.
  {
    platform::UniqueFd dir;
    std::string why;
    if (open_private_log_folder(clean_display_path(log_dir), dir, &why) != PrivateFileOpen::ok) {
      write_stderr_line("[POSTER INDEX TRUST WARNING] No past manifest is used: " + why);
      return index;
    }
  }
  // Time-stamped names sort by time: the newest run first.
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > PAST_IMAGE_MANIFEST_LIMIT) names.resize(PAST_IMAGE_MANIFEST_LIMIT);

  std::set<std::string> seen_destinations;
  for (const std::string& name : names) {
    const std::string manifest = join_path(clean_display_path(log_dir), name);
    const TrustedJournal journal = read_trusted_journal(manifest, manifest);
    if (journal.state == JournalTrust::unreadable) {
      warning(journal.read_status == ManifestReadStatus::parse_error ? "[POSTER INDEX PARSE WARNING]"
                                                                     : "[POSTER INDEX READ WARNING]",
              name, journal.reason);
      continue;
    }
    if (journal.state != JournalTrust::ours) {
      warning("[POSTER INDEX TRUST WARNING]", name, "its lines are not used: " + journal.reason);
      continue;
    }
    for (const JournalLine& line : journal.lines) {
      // Only a line that names its bytes can be acted on: the image is taken back while it holds them.
      if (!line.bytes) continue;
      const std::string src = field_text(line.entry, "original_src");
      const std::string dst = field_text(line.entry, "final_dst");
      if (src.empty() || dst.empty() || dst.find(EXACT_DUPLICATES) != std::string::npos) continue;
      if (!IMAGE_EXTS.contains(file_extension(src))) continue;
      try {
        const std::string dst_plain = clean_display_path(dst);
        // One destination is listed once, with the source of the newest manifest naming it.
        if (!seen_destinations.insert(manifest_image_folder_key(dst_plain)).second) continue;
        const std::string src_plain = clean_display_path(src);
        index[manifest_image_folder_key(std::string(path_parent(src_plain)))].push_back(
            PastImage{unicode_lower(file_stem(path_file_name(path_without_trailing_slashes(src_plain)))), dst_plain,
                      line.bytes->size(), line.bytes->sha256()});
      } catch (const std::exception& e) {
        warning("[POSTER INDEX PARSE WARNING]", name, e.what());
      }
    }
  }
  return index;
}

}  // namespace kestrix
