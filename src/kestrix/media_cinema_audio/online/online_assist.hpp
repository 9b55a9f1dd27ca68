#pragma once
// The two opt-in online services of the cinema profile: the TVMaze season and episode lookup and
// the OpenSubtitles download of a missing subtitle. Callers ask only when the user turned the
// online assist on (`cinema_online_assist`); these operations do not test that setting.
//
// What leaves the machine is the cleaned title and, for subtitles, the year, season and episode
// numbers, the language codes and the user's key. The key is sent only as the `Api-Key` header to
// the subtitle service's own host and never appears in a log line, a standard-error line, the
// manifest or an exception text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"

namespace kestrix {

// Season number -> its episodes (number, trimmed name), seasons in the order their first episode
// came in the answer, episodes in answer order; nothing sorted or merged.
class SeasonEpisodeMap {
 public:
  using Episode = std::pair<std::int64_t, std::string>;
  using Season = std::pair<std::int64_t, std::vector<Episode>>;

  // The episodes of `season`, or nullptr when the map holds none for it.
  const std::vector<Episode>* find(std::int64_t season) const;
  const std::vector<Season>& seasons() const { return seasons_; }
  bool empty() const { return seasons_.empty(); }
  std::size_t size() const { return seasons_.size(); }
  // Appends one episode to its season, creating the season on first use.
  void append(std::int64_t season, std::int64_t number, std::string name);
  bool operator==(const SeasonEpisodeMap&) const = default;

 private:
  std::vector<Season> seasons_;
};

// What the subtitle download reports to the application: the run manifest line of the new file and
// the log-pane line. KestrixApp provides both (wrap it in SubtitleDownloadHostOf).
class SubtitleDownloadHost {
 public:
  virtual ~SubtitleDownloadHost() = default;
  virtual void _log_manifest_entry(const std::string& original_src, const std::string& final_dst,
                                   const std::string& action, std::optional<bool> dry_run) = 0;
  virtual void append_log(const std::string& text) = 0;
};

// Adapts any object with those two operations (the application's host contract).
template <class App>
class SubtitleDownloadHostOf final : public SubtitleDownloadHost {
 public:
  explicit SubtitleDownloadHostOf(App& app) : app_(app) {}
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    app_._log_manifest_entry(original_src, final_dst, action, dry_run);
  }
  void append_log(const std::string& text) override { app_.append_log(text); }

 private:
  App& app_;
};

// The addresses of the two services (scheme and host, optionally a port, no trailing '/') and the
// certificate authorities trusted for them (empty: the system's).
struct OnlineServiceEndpoints {
  std::string tvmaze_base = "https://api.tvmaze.com";
  std::string opensubtitles_base = "https://api.opensubtitles.com";
  std::string ca_file;
};

class OnlineCinemaAssistEngine {
 public:
  OnlineCinemaAssistEngine() = delete;

  static inline constexpr const char* TVMAZE_USER_AGENT = "Kestrix-CinemaCatalog/6.0.2";
  static inline constexpr const char* OPENSUBTITLES_USER_AGENT = "Kestrix v6.0.2";
  static inline constexpr double TVMAZE_TIMEOUT = 6.0;
  static inline constexpr long long TVMAZE_MAX_BYTES = 1048576;
  static inline constexpr std::size_t TVMAZE_CACHE_LIMIT = 512;
  static inline constexpr double OPENSUBTITLES_TIMEOUT = 8.0;
  static inline constexpr long long OPENSUBTITLES_SEARCH_MAX_BYTES = 524288;
  static inline constexpr long long OPENSUBTITLES_DOWNLOAD_MAX_BYTES = 262144;
  static inline constexpr long long SUBTITLE_MAX_BYTES = 2097152;

  // The episodes of the series `series_title` by season, from TVMaze. Never fails: trouble gives a
  // map (maybe empty) and one standard-error line. Answers (a 404 included) are cached for the
  // process under the lower-cased cleaned title; a cached map is shared by every caller.
  // `cancel_requested` (the run's cancel) is tested while the request waits; true ends it at once
  // with an empty map, no line and nothing cached.
  static std::shared_ptr<const SeasonEpisodeMap> get_tvmaze_season_episodes(
      std::string_view series_title, const std::function<bool()>& cancel_requested = {});

  // (`languages` search value, file tag) for the interface language name; English for any other.
  static std::pair<std::string, std::string> _lang_to_sub_codes(std::string_view ui_lang);

  // Downloads one subtitle for the committed video at `video_dst_path` into its folder as
  // "<stem><tag>.srt" in the interface language. Returns the subtitle's display path when one of
  // that name already existed or has just been written; none in every other case (reported, when
  // it is trouble, in the log pane or on standard error, never to the caller). `cancel_requested`
  // (the run's cancel) is tested while each request waits; true ends the download at once with
  // none, no file and no line.
  static std::optional<std::string> download_missing_subtitle_opt_in(
      SubtitleDownloadHost& app, const std::string& video_dst_path, const CinemaMeta& meta,
      std::string_view api_key = "", std::string_view ui_lang = "English", bool dry_run = false,
      const std::function<bool()>& cancel_requested = {});

  // ---- test seams (never a user setting) ----
  // Points both services (and the trusted authorities) elsewhere while the object lives.
  class ScopedEndpointsForTests {
   public:
    explicit ScopedEndpointsForTests(OnlineServiceEndpoints endpoints);
    ~ScopedEndpointsForTests();
    ScopedEndpointsForTests(const ScopedEndpointsForTests&) = delete;
    ScopedEndpointsForTests& operator=(const ScopedEndpointsForTests&) = delete;

   private:
    OnlineServiceEndpoints saved_;
  };
  // Replaces the no-replace rename that commits a downloaded subtitle (nullptr: the real one), and
  // the waits between its attempts (seconds); tests inject failures and shorten the waits.
  using CommitRename = std::error_code (*)(const std::string& from, const std::string& to);
  static void _set_commit_rename_for_tests(CommitRename rename, double first_wait = 0.25, double second_wait = 0.5);
  // Empties the TVMaze cache; the number of cached titles.
  static void _clear_tvmaze_cache_for_tests();
  static std::size_t _tvmaze_cache_size_for_tests();

  // The services currently in use.
  static OnlineServiceEndpoints _endpoints();

 private:
  static inline std::mutex _tvmaze_lock;
  static inline std::unordered_map<std::string, std::shared_ptr<const SeasonEpisodeMap>> _tvmaze_cache;
};

}  // namespace kestrix
