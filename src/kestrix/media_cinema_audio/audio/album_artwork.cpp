// Booklets and the cover picture of an album folder.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/platform/file_info.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Source folders from which no booklet is taken (trimmed, lower-cased names).
const AudioArtworkAndBookEngine::NameSet GENERIC_SRC_DIRS = {
    "audio",     "audiobooks", "desktop",    "documentos", "documents", "download", "downloads", "media",
    "music",     "musicas",    "músicas",    "new folder", "nova pasta", "temp",     "tmp"};
// Searched for inside the output of pdf_key, so an entry with a capital, a space or an accent
// could never match.
constexpr std::array<std::string_view, 6> BOOKLET_WORDS = {"booklet", "encarte", "cover",
                                                           "liner",   "libretto", "guide"};

// Anchored at the end: "album (1999)" loses its year, "(1999) album" keeps it.
const Regex& trailing_year_re() {
  static const Regex re(R"(\(\d{4}\)$)");
  return re;
}
// Capitals and accented letters are dropped too, so the text must be lower-cased first.
const Regex& non_alnum_re() {
  static const Regex re("[^a-z0-9]");
  return re;
}


// A path that is missing or cannot be examined counts as no folder; nothing is thrown.
bool is_folder(const std::string& w_path) {
  std::error_code ec;
  return fs::is_directory(w_path, ec);
}

// The names of a folder, in ascending order of their bytes (code-point order for UTF-8).
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> sorted_names(const std::string& w_folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(w_folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "Abbey Road - Booklet.pdf" becomes "abbeyroadbooklet", so spacing and punctuation do not affect
// the comparison.
std::string pdf_key(std::string_view pdf_name) { return non_alnum_re().sub("", unicode_lower(file_stem(pdf_name))); }

bool is_booklet_pdf(std::string_view pdf_name, const std::string& norm_album) {
  const std::string key = pdf_key(pdf_name);
  for (std::string_view word : BOOKLET_WORDS) {
    if (key.find(word) != std::string::npos) return true;
  }
  // Either name may contain the other: "abbeyroad" matches the album "abbeyroadremastered", and
  // the reverse. The minimum of four characters keeps short albums from matching by chance, as
  // "iv" would in "livenotes".
  return code_point_count(norm_album) >= 4 &&
         (key.find(norm_album) != std::string::npos || norm_album.find(key) != std::string::npos);
}

void warning_line(std::string_view tag, const std::string& folder, const std::exception& e) {
  std::string line(tag);
  line.append(" '").append(folder).append("': ").append(e.what());
  write_stderr_line(line);
}

}  // namespace

// Transfers the booklets first, then returns the path of the first cover it can get, trying in
// turn the album folder, the source folder, images recorded by earlier runs and the picture
// embedded in the track. Returns nullopt when none gives one. A dry run skips the first and the
// last of these four, and passes its flag on to the transfers of the other two.
std::optional<std::string> AudioArtworkAndBookEngine::pair_or_extract_album_cover_and_booklet(
    AudioLibraryHost& app, const std::string& audio_src_path, const std::string& target_album_dir,
    const ManifestImageIndex& manifest_index, bool copy_only, bool dry_run) {
  const std::string src_display = clean_display_path(audio_src_path);
  const std::string src_folder(path_parent(src_display));
  const std::string w_src_folder = win_extended_path(src_folder);
  std::string norm_album =
      unicode_lower(unicode_strip(path_file_name(path_without_trailing_slashes(clean_display_path(target_album_dir)))));
  // The year must go before the punctuation, since its pattern needs the parentheses: "abbey road
  // (1969)" becomes "abbeyroad", not "abbeyroad1969".
  norm_album = non_alnum_re().sub("", trailing_year_re().sub("", norm_album));
  const std::string parent_key = manifest_image_folder_key(src_folder);
  const bool src_folder_exists = is_folder(w_src_folder);

  // Booklets: the PDFs of the source folder that name a booklet or the album.
  const std::string src_folder_name =
      unicode_lower(unicode_strip(path_file_name(path_without_trailing_slashes(src_folder))));
  // A general folder such as "downloads" may hold PDFs of unrelated albums. This limit is for
  // booklets alone; the cover search below still looks there.
  if (src_folder_exists && !GENERIC_SRC_DIRS.contains(src_folder_name)) {
    try {
      for (const std::string& name : sorted_names(w_src_folder)) {
        if (file_extension(name) != ".pdf") continue;
        if (!is_booklet_pdf(name, norm_album)) continue;
        const std::string src_pdf = join_path(src_folder, name);
        const std::string w_pdf = win_extended_path(src_pdf);
        if (!fs::is_regular_file(w_pdf)) continue;
        // A file of exactly BOOKLET_MAX_BYTES is still taken. If the size cannot be read,
        // file_size throws and the booklet loop ends with a warning.
        if (fs::file_size(w_pdf) > BOOKLET_MAX_BYTES) continue;
        const std::string dst = join_path(target_album_dir, sanitize_clean_name(name, "booklet.pdf"));
        // A booklet already at its destination is not transferred again, so repeated calls for the
        // tracks of one album do not repeat the work.
        if (platform::entry_present(win_extended_path(dst))) continue;
        // The result is not used: a booklet that fails to transfer does not hold back the next one
        // or the cover.
        app.safe_transfer_file(src_pdf, dst, copy_only, dry_run);
      }
    } catch (const fs::filesystem_error& e) {
      // An error ends the booklet step alone; the cover search still follows.
      warning_line("[AUDIO BOOKLET WARNING]", src_folder, e);
    } catch (const OSError& e) {
      warning_line("[AUDIO BOOKLET WARNING]", src_folder, e);
    }
  }

  // A cover the album folder holds already.
  const std::string w_album = win_extended_path(target_album_dir);
  if (!dry_run && is_folder(w_album)) {
    try {
      for (const auto& entry : fs::directory_iterator(w_album)) {
        const std::string name = entry.path().filename().string();
        // The stem is compared without regard to case, and the path returned keeps the spelling
        // found on disk.
        if (unicode_lower(file_stem(name)) == "cover" && IMAGE_EXTS.contains(file_extension(name))) {
          return join_path(target_album_dir, name);
        }
      }
    } catch (const fs::filesystem_error&) {
      // An album folder that cannot be listed holds no cover we can see.
    }
  }

  // A cover picture of the source folder.
  if (src_folder_exists) {
    try {
      // The sorted order makes the choice repeatable: "cover.jpg" is tried before "folder.jpg",
      // but "Folder.jpg" before both, as capitals have lower byte values.
      for (const std::string& name : sorted_names(w_src_folder)) {
        const std::string ext = file_extension(name);
        if (!IMAGE_EXTS.contains(ext) || !COVER_NAMES.contains(unicode_lower(file_stem(name)))) continue;
        const std::string dst = join_path(target_album_dir, "cover" + ext);
        auto [ok, committed] = app.safe_transfer_file(join_path(src_folder, name), dst, copy_only, dry_run);
        // The path reported by the transfer is returned rather than `dst`; after a failed transfer
        // the next candidate is tried.
        if (ok) return committed;
      }
    } catch (const fs::filesystem_error& e) {
      warning_line("[AUDIO COVER SCAN WARNING]", src_folder, e);
    } catch (const OSError& e) {
      warning_line("[AUDIO COVER SCAN WARNING]", src_folder, e);
    }
  }

  // A cover that an earlier run took out of the source folder, while it holds the bytes that
  // run's line named: a file that differs is left where it is, with a line saying so.
  if (auto found = manifest_index.find(parent_key); found != manifest_index.end()) {
    for (const PastImage& image : found->second) {
      // The stem is compared as recorded, without lower-casing, unlike the names read from the
      // source folder.
      if (!COVER_NAMES.contains(image.stem)) continue;
      const std::string& stored = image.stored;
      if (!past_image_may_be_taken_back(image, "[AUDIO COVER RECOVERY WARNING]")) continue;
      std::string why;
      std::string ext = file_extension(stored);
      // The destination needs an extension, so a stored file without one is filed as "cover.jpg".
      if (ext.empty()) ext = ".jpg";
      auto [ok, committed] = app.safe_transfer_file(stored, join_path(target_album_dir, "cover" + ext), copy_only, dry_run);
      if (!ok) continue;
      // The file can change between the check above and the end of the transfer, so the bytes are
      // checked again at their new place. A difference is only reported: the cover is in the album
      // by then and is still returned.
      if (!dry_run && check_past_image(image, committed, &why) != PastImageState::holds) {
        write_stderr_line("[AUDIO COVER RECOVERY WARNING] '" + stored + "' changed while it was taken back to '" +
                          committed + "' (" + why + ")");
      }
      return committed;
    }
  }

  // The picture embedded in the track.
  if (dry_run) return std::nullopt;
  const std::string dst = join_path(target_album_dir, "cover.jpg");
  // The scan above ignores a folder it cannot list, so a "cover.jpg" may exist without having been
  // found; it is not overwritten.
  if (platform::entry_present(win_extended_path(dst))) return std::nullopt;
  if (!_extract_embedded_cover_atomic(audio_src_path, dst)) return std::nullopt;
  // The extraction does not go through safe_transfer_file, so its manifest entry is written here,
  // and only once the picture is in place.
  app._log_manifest_entry(audio_src_path, dst, "generated_poster", dry_run);
  return dst;
}

}  // namespace kestrix
