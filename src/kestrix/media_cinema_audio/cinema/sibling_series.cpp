/*
 * Works out show, season and episode of a video from the numbered names beside it. A question
 * takes the cache lock and either reads the folder's stored map, waits for the thread that is
 * listing that folder, or marks the folder as being listed and analyses it with the lock released.
 * The analysis reads a title and number from each usable name, groups the files by title and keeps
 * the groups with enough different episodes. The finished map is stored even when empty, so a
 * folder without a series is not listed again while the cache holds it.
 */
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"

namespace kestrix {

namespace {

using FolderMap = std::unordered_map<std::string, SiblingSeriesInfo>;

// The mutex guards the folders, the listing set and the lister. A key stays in the listing set
// until its thread has stored a map or failed; both ends notify the waiters.
struct SiblingCache {
  std::mutex lock;
  std::condition_variable stored;
  std::unordered_map<std::string, FolderMap> folders;
  std::set<std::string> listing;  // folder keys a thread is analysing right now
  SiblingFolderLister lister;
};

SiblingCache& cache() {
  static SiblingCache c;
  return c;
}

// Folder names that say nothing about a show. They are compared with a lower-cased name, so
// entries must be in lower case.
const std::set<std::string, std::less<>>& generic_dirs() {
  static const std::set<std::string, std::less<>> names = {
      "desktop", "documents", "documentos", "download", "downloads", "filmes", "kestrix cinema",
      "kestrix media", "media", "movies", "new folder", "nova pasta", "series", "séries", "shows",
      "temp", "tmp", "tv", "videos", "vídeos"};
  return names;
}

const Regex& separator_re() {
  static const Regex re(R"([\._]+)");
  return re;
}

std::string separators_to_blanks(std::string_view text) { return separator_re().sub(" ", text); }

// The analysis of one folder: its listing grouped into shows, the groups large enough kept.
FolderMap analyse_folder(const std::string& folder_display, const std::string& folder_abs,
                         const SiblingFolderLister& lister) {
  // The closing word boundary keeps years out: "Season 02" gives 2, while "Season 2024" does not
  // match. Leading zeros are skipped, yet "Season 00" still gives 0 because the pattern hands one
  // zero back.
  static const Regex season_re(R"(\b(?:season|temporada|temp|s)\s*0*(\d{1,2})\b)", Regex::IGNORECASE);
  static const Regex cam_re(
      R"(^(?:vid|mov|dsc|pxl|gopr|gh01|clip|video|rec|cam|img|sam)[-_]?\d+|^\d{8}[-_]\d{6}|wa\d{4}|whatsapp|telegram)",
      Regex::IGNORECASE);
  static const Regex noise_re(
      R"(\b(2160p|1080p|720p|480p|4k|uhd|hdr|bluray|bdrip|brrip|web-dl|webdl|webrip|hdtv|dvdrip|x264|x265|hevc|av1|aac|dts|dual|dublado|legendado)\b)",
      Regex::IGNORECASE);
  static const Regex blanks_re(R"(\s+)");
  static const Regex ep_word_re(
      R"(^(?P<title>.*?)\b(?:epis[oó]dio|episode|ep|cap[ií]tulo|cap)[\s\._-]*0*(?P<ep>\d{1,4})(?:\b|[\s\._-]))",
      Regex::IGNORECASE);
  static const Regex number_first_re(R"(^0*(?P<ep>\d{1,3})\s*[-–\.]\s*[A-Za-zÀ-ÿ])");
  // Title first, number last: "Dark 07" gives the title "Dark" and episode 7. The title must begin
  // with a letter, so a name that begins with its number never matches here.
  static const Regex trailing_re(
      R"(^(?P<title>[A-Za-zÀ-ÿ][A-Za-zÀ-ÿ0-9\s\'\-&:]{1,60}?)[\s\-_]+0*(?P<ep>\d{1,4})$)");
  static const Regex letter_re(R"([A-Za-zÀ-ÿ])");

  // Folder context: a season folder takes its show from the folder above and needs two episodes.
  const std::string parent_name(unicode_strip(path_file_name(folder_abs)));
  const std::string grandparent_name(unicode_strip(path_file_name(path_parent(folder_abs))));
  // Separators become blanks first because an underscore counts as a word character: in "Show_S02"
  // there would be no word boundary before the S.
  const auto folder_season_m = season_re.search_match(separators_to_blanks(parent_name));
  std::int64_t default_season = 1;
  std::string raw_show = parent_name;
  std::size_t min_group_eps = 3;
  // For "Dark/Season 02" the season is 2, the show comes from "Dark" and two different episodes
  // are enough; any other folder is taken as season 1 and needs three.
  if (folder_season_m) {
    default_season = cinema::group_value(folder_season_m->group(1));
    raw_show = grandparent_name;
    min_group_eps = 2;
  }
  std::string folder_show =
      sanitize_clean_name(std::string(unicode_strip(separators_to_blanks(raw_show))), "");
  // An empty folder show switches off the number-first form below, and a name that holds only an
  // episode word and number is dropped for want of a title. "01 - Intro.mp4" in Downloads is thus
  // no episode.
  if (generic_dirs().count(unicode_lower(folder_show)) != 0) folder_show.clear();

  std::error_code ec;
  std::vector<std::string> names = lister(win_extended_path(folder_abs), ec);
  if (ec) {
    write_stderr_line("[SIBLING SERIES SCAN WARNING] Cannot list '" + folder_display + "': " + ec.message());
    names.clear();
  }
  std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order

  struct Candidate {
    std::string file_key;
    std::string show;
    std::int64_t episode;
  };
  std::map<std::string, std::vector<Candidate>> grouped;
  for (const std::string& name : names) {
    if (VIDEO_EXTS.count(unicode_lower(cinema::name_extension(name))) == 0) continue;
    // Tested on the raw name, since the patterns look for the separators that the next step
    // removes. Without it "IMG_0012.mp4" would read as episode 12 of a show "IMG".
    if (cam_re.search(name)) continue;
    std::string norm_s(unicode_strip(separators_to_blanks(cinema::name_stem(name))));
    // Release words go before the patterns run, as a trailing number must end the name:
    // "Dark.07.1080p" becomes "Dark 07 1080p", then "Dark 07".
    norm_s = blanks_re.sub(" ", noise_re.sub("", norm_s));
    norm_s = std::string(cinema::strip_chars(norm_s, " -_"));

    std::string candidate;
    std::int64_t episode = 0;
    // The order matters: an explicit episode word wins over a bare number, and a leading number
    // counts only when the folder supplies a show.
    if (auto m = ep_word_re.search_match(norm_s)) {
      candidate = std::string(cinema::strip_chars(*m->group("title"), " -_"));
      if (candidate.empty()) candidate = folder_show;
      episode = cinema::group_value(m->group("ep"));
    } else if (auto n = number_first_re.match_at_start(norm_s); n && !folder_show.empty()) {
      candidate = folder_show;
      episode = cinema::group_value(n->group("ep"));
    } else if (auto t = trailing_re.match_at_start(norm_s)) {
      candidate = std::string(cinema::strip_chars(*t->group("title"), " -_"));
      episode = cinema::group_value(t->group("ep"));
    } else {
      continue;
    }
    // The upper bound also drops names that end in a later year: "Matrix 1999" reads as episode
    // 1999 and is left out. "Dark 00" reads as 0 and is left out too.
    if (candidate.empty() || episode < 1 || episode > 1950 || !letter_re.search(candidate)) continue;
    std::string clean_show = sanitize_clean_name(candidate, "");
    std::string s_key = cinema::normalised_title(clean_show);
    if (s_key.size() < 2) continue;
    grouped[s_key].push_back(Candidate{name, std::move(clean_show), episode});
  }

  FolderMap resolved;
  for (const auto& [key, candidates] : grouped) {
    // Different episodes are counted, not files: "Dark 01.mkv", "Dark 01.mp4" and "Dark 02.mkv"
    // make two, enough in a season folder but not elsewhere.
    std::set<std::int64_t> distinct;
    for (const Candidate& c : candidates) distinct.insert(c.episode);
    if (distinct.size() < min_group_eps) continue;
    for (const Candidate& c : candidates) {
      resolved.insert_or_assign(c.file_key, SiblingSeriesInfo{c.show, default_season, c.episode});
    }
  }
  return resolved;
}

std::optional<SiblingSeriesInfo> answer_of(const FolderMap& folder, const std::string& file_key) {
  auto it = folder.find(file_key);
  if (it == folder.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<std::string> list_sibling_folder(const std::string& folder, std::error_code& ec) {
  std::vector<std::string> names;
  ec.clear();
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop may stop without
  // reaching its own test. A partial listing is discarded here, as it could miscount the episodes.
  if (ec) names.clear();
  return names;
}

std::optional<SiblingSeriesInfo> _detect_sibling_series_info(const std::string& filepath) {
  const std::string display = clean_display_path(filepath);
  const std::string folder(path_parent(display));
  if (folder.empty()) return std::nullopt;

  std::string folder_abs;
  try {
    folder_abs = win_extended_path(folder);
  } catch (const std::exception&) {
    return std::nullopt;  // a relative folder without a readable current folder
  }
  const std::string parent_key = path_comparison_key(folder_abs, NATIVE_PATH_STYLE);
  const std::string file_key = path_comparison_key(std::string(path_file_name(display)), NATIVE_PATH_STYLE);

  SiblingCache& c = cache();
  SiblingFolderLister lister;
  {
    std::unique_lock lock(c.lock);
    // Every wake-up starts the tests again, because the notification may concern another folder.
    // If the listing thread failed, or the cache was emptied meanwhile, the key is in neither
    // container and one waiter takes the listing over.
    for (;;) {
      auto hit = c.folders.find(parent_key);
      if (hit != c.folders.end()) return answer_of(hit->second, file_key);
      if (c.listing.count(parent_key) == 0) break;
      c.stored.wait(lock);
    }
    c.listing.insert(parent_key);
    // Copied under the lock, so replacing the lister does not disturb an analysis that is already
    // running.
    lister = c.lister ? c.lister : SiblingFolderLister(list_sibling_folder);
  }

  FolderMap resolved;
  try {
    resolved = analyse_folder(folder, folder_abs, lister);
  } catch (...) {
    std::lock_guard lock(c.lock);
    // Without this removal, later questions about the folder would wait for ever.
    c.listing.erase(parent_key);
    c.stored.notify_all();
    throw;
  }
  std::optional<SiblingSeriesInfo> answer = answer_of(resolved, file_key);
  {
    std::lock_guard lock(c.lock);
    // Emptied before the insertion, so the newest folder stays in the cache.
    if (c.folders.size() >= SIBLING_SERIES_CACHE_MAX_FOLDERS) c.folders.clear();
    c.folders.insert_or_assign(parent_key, std::move(resolved));
    c.listing.erase(parent_key);
  }
  c.stored.notify_all();
  return answer;
}

// Stored folders keep the answers of the former lister until the cache is emptied.
void _set_sibling_folder_lister(SiblingFolderLister lister) {
  std::lock_guard lock(cache().lock);
  cache().lister = std::move(lister);
}

// An analysis in progress is not cancelled; it still stores its map afterwards.
void _clear_sibling_series_cache() {
  std::lock_guard lock(cache().lock);
  cache().folders.clear();
}

std::size_t _sibling_series_cache_size() {
  std::lock_guard lock(cache().lock);
  return cache().folders.size();
}

}  // namespace kestrix
