// The opt-in download of a missing subtitle from OpenSubtitles.

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/online/online_assist.hpp"
#include "kestrix/media_cinema_audio/online/online_seams.hpp"
#include "kestrix/media_cinema_audio/online/online_text.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

namespace fs = std::filesystem;

// One row of the language choice: `ui_lang` is matched byte for byte, `languages` goes into the
// search query, and `tag` goes between the video's stem and ".srt". The tag must start with a full
// stop, because the log line drops its first character.
struct LangCodes {
  const char* ui_lang;
  const char* languages;
  const char* tag;
};

// The first matching row wins, so a second row with the same `ui_lang` would never be reached. One
// row may ask for several languages at once, joined by a comma; form_encode sends "pt-br,pt-pt" as
// "pt-br%2Cpt-pt".
constexpr LangCodes LANG_TABLE[] = {
    {"English", "eng", ".en"},
    {"Português (BR/PT)", "pt-br,pt-pt", ".pt-BR"},
    {"Español", "es", ".es"},
    {"Français", "fre", ".fr"},
    {"Italiano", "ita", ".it"},
    {"Türkçe", "tur", ".tr"},
    {"Bahasa Indonesia", "ind", ".id"},
    {"日本語", "jpn", ".ja"},
    {"中文 (简体)", "zho", ".zh"},
    {"हिन्दी", "hin", ".hi"},
};

// The folder and the file name without its last extension (a name whose only full stops lead it
// has no extension).
std::pair<std::string, std::string> folder_and_stem(const std::string& path) {
  // "/films/Movie.2019.mkv" gives "/films" and "Movie.2019", so a subtitle name built from the
  // stem keeps the inner full stops.
  return {std::string(path_parent(path)), file_stem(path_file_name(path))};
}

// stat follows links, so a link whose target is gone counts as absent, and so does a path that
// cannot be examined. The commit step checks for an existing target again for that reason.
bool path_exists(const std::string& long_path) {
  struct stat st{};
  return ::stat(long_path.c_str(), &st) == 0;
}

// An answer that is not of the expected shape.
class AnswerShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ill-formed UTF-8 is replaced before parsing, since the JSON parser rejects it and one bad byte
// in a title would lose the whole answer. Text that is not JSON still throws.
nlohmann::json parse_answer(const std::string& body) {
  return nlohmann::json::parse(utf8_replacing(body));
}

// The first search result whose first file has an integer file_id.
std::optional<std::int64_t> choose_file_id(const nlohmann::json& doc) {
  // Two kinds of odd input are kept apart: a missing or null member means "nothing found" and ends
  // quietly, while a member of the wrong type throws and so reaches the log as a warning.
  if (!doc.is_object()) throw AnswerShapeError("the search answer is not a JSON object");
  const auto data = doc.find("data");
  if (data == doc.end() || data->is_null()) return std::nullopt;
  if (!data->is_array()) throw AnswerShapeError("'data' is not an array");
  // Only the first file of each result is looked at. With a first result whose `files` is empty
  // and a second whose first file has file_id 7, the loop passes over the first and returns 7.
  for (const nlohmann::json& result : *data) {
    if (!result.is_object()) throw AnswerShapeError("a search result is not an object");
    const auto attrs = result.find("attributes");
    if (attrs == result.end()) continue;
    if (!attrs->is_object()) throw AnswerShapeError("'attributes' is not an object");
    const auto files = attrs->find("files");
    if (files == attrs->end() || files->is_null()) continue;
    if (!files->is_array()) throw AnswerShapeError("'files' is not an array");
    if (files->empty()) continue;
    const nlohmann::json& first = files->front();
    if (!first.is_object()) continue;
    const auto id = first.find("file_id");
    // A file_id written as 7.0 or "7" is not an integer here, and the search goes on with the next
    // result.
    if (id != first.end() && id->is_number_integer()) {
      // The parser stores non-negative integers as unsigned, so a value above INT64_MAX would turn
      // negative in the conversion below; it is refused instead.
      if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw AnswerShapeError("'file_id' is out of range");
      return id->get<std::int64_t>();
    }
  }
  return std::nullopt;
}

std::string link_of(const nlohmann::json& doc) {
  if (!doc.is_object()) throw AnswerShapeError("the download answer is not a JSON object");
  const auto link = doc.find("link");
  if (link == doc.end() || link->is_null()) return {};
  if (!link->is_string()) throw AnswerShapeError("'link' is not text");
  return std::string(unicode_strip(link->get_ref<const std::string&>()));
}

// Writes `bytes` to a new staging file and makes it durable. The file is created exclusively with
// mode 0600 (whatever stood at that name, a planted link included, is removed first and never
// followed); once written it gets the permission bits `final_mode`, the ones it keeps in the
// library. Throws OSError.
void write_staging(const std::string& staging, const std::string& bytes, mode_t final_mode) {
  // The mode stays 0600 while the bytes are being written, so other users cannot open a
  // half-written file; the wider mode is set only after the last byte.
  const int fd = create_fresh_file(staging, 0600);
  if (fd < 0) throw OSError(errno, "cannot create '" + staging + "'");
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so `done` moves on by what was taken and the rest is
  // offered again. A call interrupted by a signal is repeated without counting as a failure.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it before the exception is built.
      const int err = errno;
      ::close(fd);
      throw OSError(err, "cannot write '" + staging + "'");
    }
    done += static_cast<std::size_t>(n);
  }
  // fchmod sets the bits exactly, whereas a mode given at creation is reduced by the process's
  // umask.
  if (final_mode != 0600 && ::fchmod(fd, final_mode) != 0) {
    const int err = errno;
    ::close(fd);
    throw OSError(err, "cannot set the mode of '" + staging + "'");
  }
  // The descriptor has no owner object, so it has to be closed by hand before the exception goes
  // on. The file itself is left for the caller's StagingCleanup.
  try {
    fsync_tolerant(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Some file systems report a failed write only at close, so its result decides whether the file
  // may be committed.
  if (::close(fd) != 0) throw OSError(errno, "cannot close '" + staging + "'");
}

// The permission bits of a subtitle beside the video at `w_video`: readable and writable by
// whoever may read and write the video (never executable); 0600 when the video cannot be read.
mode_t subtitle_mode_for(const std::string& w_video) {
  struct stat st{};
  if (::stat(w_video.c_str(), &st) != 0) return 0600;
  // The mask drops the execute bits and any set-id or sticky bits: a video with mode 0755 gives
  // 0644, one with 0750 gives 0640.
  return st.st_mode & 0666;
}

// Removes the staging file when it is still there (a failure to remove it is ignored).
struct StagingCleanup {
  // The guard acts only when it is armed and has a path. It is armed before the file is created,
  // so a write that fails halfway is cleaned up too, and disarmed once the rename has moved the
  // file away.
  std::string path;
  bool armed = false;
  ~StagingCleanup() {
    if (armed && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

// An unknown interface language falls back to English, so the caller always gets a usable pair.
std::pair<std::string, std::string> OnlineCinemaAssistEngine::_lang_to_sub_codes(std::string_view ui_lang) {
  for (const auto& row : LANG_TABLE)
    if (ui_lang == row.ui_lang) return {row.languages, row.tag};
  return {"eng", ".en"};
}

// Works in three requests: a search for a file_id, a POST that trades the id for a link, and the
// fetch of the file. The text is then checked, staged and renamed into place. The result is the
// path of the subtitle, whether new or already there; nullopt covers a missing match, a refused
// answer, cancellation and the failures handled below.
std::optional<std::string> OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(
    SubtitleDownloadHost& app, const std::string& video_dst_path, const CinemaMeta& meta, std::string_view api_key,
    std::string_view ui_lang, bool dry_run, const std::function<bool()>& cancel_requested) {
  const std::string key(unicode_strip(api_key));
  // A dry run leaves before the look at the disk, so it returns nullopt even when the subtitle
  // exists. A key of white space alone counts as no key.
  if (dry_run || video_dst_path.empty() || key.empty()) return std::nullopt;

  const std::string video_display = clean_display_path(video_dst_path);
  const auto [folder, stem] = folder_and_stem(video_display);
  const auto [languages, tag] = _lang_to_sub_codes(ui_lang);
  const std::string target_display = join_path(folder, stem + tag + ".srt");
  const std::string target_long = win_extended_path(target_display);
  // An existing subtitle is the answer at once, before any request is made.
  if (path_exists(target_long)) return target_display;

  const std::string title = clean_online_title(meta.title);
  if (title.empty()) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> params = {{"query", title}, {"languages", languages}};
  const std::string year(unicode_strip(meta.year));
  // A year made of zeros alone, such as "0" or "0000", stands for an unknown year and is left out;
  // "2019" is sent.
  if (!year.empty() && year.find_first_not_of('0') != std::string::npos) params.emplace_back("year", year);
  // The episode search needs both numbers to be nonzero; otherwise the query goes out as type
  // "movie" without them.
  if (meta.media_kind == "series" && meta.season != 0 && meta.episode != 0) {
    params.emplace_back("type", "episode");
    params.emplace_back("season_number", std::to_string(meta.season));
    params.emplace_back("episode_number", std::to_string(meta.episode));
  } else {
    params.emplace_back("type", "movie");
  }

  const OnlineServiceEndpoints ep = _endpoints();
  // Shared settings of the two service requests. Each copies them and sets its own size limit, so
  // a change here reaches both but not the later file fetch.
  HttpsFetchOptions api;
  api.headers = {{"Api-Key", key},
                 {"User-Agent", OPENSUBTITLES_USER_AGENT},
                 {"Accept", "application/json"},
                 {"Content-Type", "application/json"}};
  api.timeout = OPENSUBTITLES_TIMEOUT;
  api.ca_file = ep.ca_file;
  api.cancel_requested = cancel_requested;

  // Declared outside the try block so that it outlives the handlers and removes a leftover staging
  // file on whichever way the method ends.
  StagingCleanup staging;
  try {
    HttpsFetchOptions search = api;
    search.max_bytes = OPENSUBTITLES_SEARCH_MAX_BYTES;
    const HttpsResponse found = https_fetch_bytes(ep.opensubtitles_base + "/api/v1/subtitles?" + form_encode(params), search);
    if (found.status != 200) return std::nullopt;
    const std::optional<std::int64_t> file_id = choose_file_id(parse_answer(found.body));
    if (!file_id) return std::nullopt;

    HttpsFetchOptions request = api;
    request.method = "POST";
    // The body can be put together by hand because the id is an integer and needs no escaping.
    request.data = "{\"file_id\": " + std::to_string(*file_id) + "}";
    request.max_bytes = OPENSUBTITLES_DOWNLOAD_MAX_BYTES;
    const HttpsResponse ticket = https_fetch_bytes(ep.opensubtitles_base + "/api/v1/download", request);
    if (ticket.status != 200) return std::nullopt;
    const std::string link = link_of(parse_answer(ticket.body));
    // The link comes from the answer, so any other scheme, plain http included, ends the lookup
    // here.
    if (link.rfind("https://", 0) != 0) return std::nullopt;

    // The key stays with the subtitle service: the file's address gets the user agent alone.
    HttpsFetchOptions fetch;
    fetch.headers = {{"User-Agent", OPENSUBTITLES_USER_AGENT}};
    fetch.timeout = OPENSUBTITLES_TIMEOUT;
    fetch.max_bytes = SUBTITLE_MAX_BYTES;
    fetch.ca_file = ep.ca_file;
    fetch.cancel_requested = cancel_requested;
    const HttpsResponse file = https_fetch_bytes(link, fetch);
    if (file.status != 200) return std::nullopt;

    std::string raw = file.body;
    // The two gzip magic bytes decide, not a header or file name; a body without them is used as
    // it is. The cap is given again because a small compressed body can grow far beyond the
    // download limit.
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1F && static_cast<unsigned char>(raw[1]) == 0x8B)
      raw = gunzip_capped(raw, static_cast<std::size_t>(SUBTITLE_MAX_BYTES));
    // Line ends must be reduced to LF before crlf_line_ends runs, or a CR LF already in the file
    // would become CR CR LF.
    const std::string text = normalise_line_ends(decode_subtitle_bytes(raw));
    // "-->" stands between the two times of every SRT cue, so a web page or notice sent in place
    // of a subtitle is normally turned away here. The length is counted in characters without
    // outer white space: 63 are refused, 64 pass.
    if (text.find("-->") == std::string::npos || code_point_count(unicode_strip(text)) < 64) return std::nullopt;

    staging.path = staging_path_for(target_long);
    staging.armed = true;
    std::error_code ec;
    fs::create_directories(fs::path(target_long).parent_path(), ec);
    if (ec) throw OSError(ec, "cannot create the folder of '" + target_display + "'");
    write_staging(staging.path, crlf_line_ends(text), subtitle_mode_for(win_extended_path(video_display)));

    // The commit never replaces a file: one that appeared at the target meanwhile is kept and is
    // the answer.
    for (int attempt = 1;; ++attempt) {
      const std::error_code rc = online_detail::commit_rename(staging.path, target_long);
      if (!rc) break;
      // The guard is still armed on this return, so the staging copy is removed and the other file
      // stays as it is.
      if (rc == std::errc::file_exists) return target_display;
      if (attempt >= 3) throw OSError(rc, "cannot rename the subtitle into '" + target_display + "'");
      std::this_thread::sleep_for(std::chrono::duration<double>(online_detail::commit_wait(attempt)));
    }
    staging.armed = false;

    app._log_manifest_entry(video_display, target_display, "downloaded_subtitle_opt_in", dry_run);
    // ".pt-BR" is shown as "pt-BR".
    const std::string shown_tag = tag.substr(1);
    app.append_log("💬 Downloaded matching subtitle (" + shown_tag + "): " + stem + tag + ".srt");
    return target_display;
  } catch (const FetchCancelledError&) {
    // The run is being cancelled: nothing is written and there is no trouble to report.
  } catch (const HttpStatusError& e) {
    app.append_log("⚠️ [OPENSUBTITLES HTTP " + std::to_string(e.status()) + "] Subtitle lookup failed for '" + title +
                   "'.");
  } catch (const GzipError& e) {
    // The label follows the kind of fault: a bad header or checksum is reported as network
    // trouble, data that ends early or is corrupt inside gets the plain warning.
    write_stderr_line(std::string(e.input_output() ? "[SUBTITLE OPT-IN NETWORK WARNING] '"
                                                   : "[SUBTITLE OPT-IN WARNING] '") +
                      title + "': " + e.what());
  } catch (const NetworkError& e) {
    write_stderr_line("[SUBTITLE OPT-IN NETWORK WARNING] '" + title + "': " + e.what());
  } catch (const TimeoutError& e) {
    write_stderr_line("[SUBTITLE OPT-IN NETWORK WARNING] '" + title + "': " + e.what());
  } catch (const OSError& e) {
    write_stderr_line("[SUBTITLE OPT-IN NETWORK WARNING] '" + title + "': " + e.what());
  } catch (const fs::filesystem_error& e) {
    write_stderr_line("[SUBTITLE OPT-IN NETWORK WARNING] '" + title + "': " + e.what());
  } catch (const std::system_error& e) {
    write_stderr_line("[SUBTITLE OPT-IN NETWORK WARNING] '" + title + "': " + e.what());
  } catch (const std::exception& e) {
    // Answers that do not parse and AnswerShapeError end up here. This handler must stay last,
    // since it would catch the standard exceptions meant for the handlers above.
    write_stderr_line("[SUBTITLE OPT-IN WARNING] '" + title + "': " + e.what());
  }
  // Reached only from one of the handlers, because each path through the try block returns or
  // throws.
  return std::nullopt;
}

}  // namespace kestrix
