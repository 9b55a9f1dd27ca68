// The TVMaze season and episode lookup with its process-wide cache.

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/media_cinema_audio/online/online_assist.hpp"
#include "kestrix/media_cinema_audio/online/online_text.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

// An answer of a shape the lookup cannot read (a member null or of another type).
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the episode list of a TVMaze show answer into `out`; episodes read before a fault stay.
void read_episodes(const std::string& body, SeasonEpisodeMap& out) {
  // Bad UTF-8 is replaced first, since the parser would otherwise reject the whole answer for one
  // byte in a name.
  const nlohmann::json doc = nlohmann::json::parse(utf8_replacing(body));
  if (!doc.is_object()) throw ShapeError("the answer is not a JSON object");
  const auto embedded = doc.find("_embedded");
  // A missing `_embedded` or `episodes` is an answer without episodes, not a fault: `out` stays as
  // it is and the caller caches the result. A null or other wrong type throws.
  if (embedded == doc.end()) return;
  if (!embedded->is_object()) throw ShapeError("'_embedded' is not an object");
  const auto episodes = embedded->find("episodes");
  if (episodes == embedded->end()) return;
  if (!episodes->is_array()) throw ShapeError("'episodes' is not an array");
  for (const nlohmann::json& ep : *episodes) {
    if (!ep.is_object()) throw ShapeError("an episode is not an object");
    std::string name;
    // A null or missing name leaves the episode in the list with an empty name. The name is
    // checked before the numbers, so a name of the wrong type throws even for an entry that would
    // be skipped.
    if (const auto n = ep.find("name"); n != ep.end() && !n->is_null()) {
      if (!n->is_string()) throw ShapeError("an episode name is not text");
      name = std::string(unicode_strip(n->get_ref<const std::string&>()));
    }
    const auto season = ep.find("season");
    const auto number = ep.find("number");
    // Only JSON integers count: a boolean or 2.0 is no episode number.
    if (season == ep.end() || number == ep.end() || !season->is_number_integer() || !number->is_number_integer())
      continue;
    // Without the cap, an unsigned value such as 18446744073709551615 would convert to -1 and be
    // dropped below; with it the value becomes INT64_MAX.
    const std::int64_t s = season->is_number_unsigned() && season->get<std::uint64_t>() > INT64_MAX
                               ? INT64_MAX
                               : season->get<std::int64_t>();
    const std::int64_t e = number->is_number_unsigned() && number->get<std::uint64_t>() > INT64_MAX
                               ? INT64_MAX
                               : number->get<std::int64_t>();
    // Season and episode numbers start at 1 in the map, so entries numbered 0 or below are left
    // out.
    if (s <= 0 || e <= 0) continue;
    out.append(s, e, std::move(name));
  }
}

}  // namespace

// A linear search in the order in which seasons were first seen. The pointer leads into the map
// itself: it is valid only while the map lives and, since append may move the seasons, only until
// the next append.
const std::vector<SeasonEpisodeMap::Episode>* SeasonEpisodeMap::find(std::int64_t season) const {
  for (const auto& s : seasons_)
    if (s.first == season) return &s.second;
  return nullptr;
}

// Episodes keep the order of their arrival, and a number that comes twice is stored twice; nothing
// is sorted or merged.
void SeasonEpisodeMap::append(std::int64_t season, std::int64_t number, std::string name) {
  for (auto& s : seasons_) {
    if (s.first == season) {
      s.second.emplace_back(number, std::move(name));
      return;
    }
  }
  seasons_.emplace_back(season, std::vector<Episode>{{number, std::move(name)}});
}

// Returns a map in every handled case, never null; an empty one means no title, no episodes or a
// failed request. The lock is not held during the request, so two threads asking for the same new
// title may both fetch it, and the later one replaces the entry.
std::shared_ptr<const SeasonEpisodeMap> OnlineCinemaAssistEngine::get_tvmaze_season_episodes(
    std::string_view series_title, const std::function<bool()>& cancel_requested) {
  const std::string title = clean_online_title(series_title);
  if (title.empty()) return std::make_shared<const SeasonEpisodeMap>();
  // The cache key ignores case, so "The Wire" and "the wire" share one entry, while the request
  // itself keeps the caller's spelling.
  const std::string key = unicode_lower(title);
  {
    std::lock_guard<std::mutex> lock(_tvmaze_lock);
    if (auto it = _tvmaze_cache.find(key); it != _tvmaze_cache.end()) return it->second;
  }

  const OnlineServiceEndpoints ep = _endpoints();
  const std::string url = ep.tvmaze_base + "/singlesearch/shows?q=" + percent_encode_query_value(title) +
                          "&embed=episodes";
  HttpsFetchOptions opt;
  opt.headers = {{"User-Agent", TVMAZE_USER_AGENT}};
  opt.timeout = TVMAZE_TIMEOUT;
  opt.max_bytes = TVMAZE_MAX_BYTES;
  opt.ca_file = ep.ca_file;
  opt.cancel_requested = cancel_requested;

  auto answer = std::make_shared<SeasonEpisodeMap>();
  // Stays false unless the answer is final, so that a passing failure is tried again on the next
  // call.
  bool cacheable = false;
  try {
    const HttpsResponse res = https_fetch_bytes(url, opt);
    if (res.status == 200) {
      // The map is filled in place and `cacheable` is set only afterwards: if reading throws
      // halfway, the episodes read so far are returned but not stored.
      read_episodes(res.body, *answer);
      cacheable = true;
    }
  } catch (const FetchCancelledError&) {
    // The run is being cancelled: no trouble to report, and no answer to keep.
    answer = std::make_shared<SeasonEpisodeMap>();
  } catch (const HttpStatusError& e) {
    write_stderr_line("[TVMAZE HTTP WARNING] HTTP " + std::to_string(e.status()) + " querying '" + title + "'");
    answer = std::make_shared<SeasonEpisodeMap>();
    cacheable = e.status() == 404;  // the service knows no such show: not asked again
  } catch (const NetworkError& e) {
    write_stderr_line("[TVMAZE NETWORK WARNING] Could not query '" + title + "': " + e.what());
    answer = std::make_shared<SeasonEpisodeMap>();
  } catch (const TimeoutError& e) {
    write_stderr_line("[TVMAZE NETWORK WARNING] Could not query '" + title + "': " + e.what());
    answer = std::make_shared<SeasonEpisodeMap>();
  } catch (const OSError& e) {
    write_stderr_line("[TVMAZE NETWORK WARNING] Could not query '" + title + "': " + e.what());
    answer = std::make_shared<SeasonEpisodeMap>();
  } catch (const std::exception& e) {
    // Episodes read before the fault are kept; the answer is not cached.
    write_stderr_line("[TVMAZE PARSE WARNING] Invalid response for '" + title + "': " + e.what());
  }
  if (!cacheable) return answer;

  // From here on the map is shared between the cache and its callers, so it becomes const; no
  // thread may append to it any more.
  std::shared_ptr<const SeasonEpisodeMap> stored = std::move(answer);
  std::lock_guard<std::mutex> lock(_tvmaze_lock);
  // A full cache is emptied as a whole before the new entry goes in. Maps already handed out live
  // on through their shared pointers.
  if (_tvmaze_cache.size() >= TVMAZE_CACHE_LIMIT) _tvmaze_cache.clear();
  _tvmaze_cache[key] = stored;
  return stored;
}

// Takes the same lock as the lookup, so it may run beside one; a request in flight still stores
// its answer afterwards.
void OnlineCinemaAssistEngine::_clear_tvmaze_cache_for_tests() {
  std::lock_guard<std::mutex> lock(_tvmaze_lock);
  _tvmaze_cache.clear();
}

std::size_t OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests() {
  std::lock_guard<std::mutex> lock(_tvmaze_lock);
  return _tvmaze_cache.size();
}

}  // namespace kestrix
