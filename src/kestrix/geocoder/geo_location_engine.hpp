#pragma once
// The offline geocoder: turns GPS coordinates into the place label under which a photo or a home
// video is filed, from an offline city list (or a built-in list of 71 cities when no list file can
// be loaded). One class of class-level state and operations; it is never instantiated. Its state
// exists once per process, is created on first use and is never destroyed, so the loader thread
// and late callers can never meet a destroyed object.
//
// Threads: every operation may be called from any thread. Loading and the grid searches are
// serialised by one re-entrant lock; an installed grid is never changed (a reload replaces it
// whole), and each thread keeps its own last answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/geocoder/city_grid.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/platform/clock.hpp"

namespace kestrix {

// The place label: the nearest city's name as the city list writes it (accents kept), followed by
// " - " and its state or region code when one is known, a known neighbourhood replaced by its main
// city, never the country code; or "Unknown". It is text, not yet a safe path component: whoever
// makes a folder of it cleans it first.
using LocationLabel = std::string;

inline constexpr const char* UNKNOWN_LOCATION = "Unknown";
inline constexpr const char* CITY_LIST_FILE_NAME = "cidades_gps.json";
inline constexpr const char* CITY_LIST_SECOND_FILE_NAME = "cidades.json";
inline constexpr double CITY_LIST_RETRY_INTERVAL_SEC = 15.0;
inline constexpr double GEO_REUSE_RADIUS_DEG = 0.01;
inline constexpr double GEO_LONGITUDE_SCALE_FLOOR = 0.15;
inline constexpr double GEO_CUTOFF_DEG = 0.85;

class GeoLocationEngine {
 public:
  GeoLocationEngine() = delete;

  // --- Place labels (pure functions of their arguments and the two constant tables) ---

  // Trimmed, lower-cased, NFKD-decomposed and without combining marks: the form in which
  // neighbourhood keys are compared.
  static std::string _strip_accents_lower(std::string_view text);
  // The state or region code to show for a state value of a country (region numbers translated
  // for 15 countries, untranslated numbers dropped, codes up to 4 characters upper-cased, longer
  // names kept as written), or empty text.
  static std::string _resolve_state_code(std::string_view country, std::string_view state);
  // The label split at every hyphen, trimmed, empty parts dropped and joined by " - ", without a
  // leading country code part (exactly 2 upper-case letters); "Unknown" for a label without parts.
  static std::string _strip_country_prefix(std::string_view label);
  // The label of one city of the city list: city and state code, or the main city of a known
  // neighbourhood; always a clean name (default "Unknown").
  static std::string _format_location_label(std::string_view country, std::string_view city,
                                            std::string_view state = {});
  // The final form of a label found in the grid: country code dropped, a neighbourhood folded into
  // its main city. An empty label comes back empty.
  static std::string _normalize_main_city(std::string_view label);

  // --- City list and grid ---

  // Starts one loader thread running _load_database() and returns at once. The engine owns the
  // thread; join_loader_threads() waits for it. Each call starts another one; the lock serialises
  // them (a load after a file grid is installed returns at once).
  static void init_database_async();
  // Loads and installs a grid: the first city list file that exists among "cidades_gps.json" and
  // "cidades.json" through the resource lookup, then the same two names in the program's folder;
  // when none yields a city, the built-in list (unless a grid is installed already). Blocks for the
  // whole load; a failing file writes one "[GEODB I/O ERROR]" or "[GEODB PARSE ERROR]" line on
  // standard error. May be called by a thread that holds the lock.
  static void _load_database();
  // The place label of a GPS position in decimal degrees: "Unknown" for coordinates that are not
  // finite, out of range or exactly (0, 0), and when no city lies within 0.85 scaled degrees.
  // Loads the grid first when nothing is loaded yet; while the built-in list is in use, looks for
  // the city list file again at most once every 15 s.
  static LocationLabel resolve_city(double lat, double lon);

  // Waits for every loader thread that init_database_async started (the end of the program).
  static void join_loader_threads();

  // --- The class state, each read under the lock ---
  static std::shared_ptr<const CityGrid> _grid();
  static bool _loaded();
  static bool _loaded_from_file();
  static std::int64_t _db_epoch();
  static double _last_file_retry_ts();

  // --- Seams for tests ---

  // Joins the loader threads and puts the state back to its start (nothing loaded, epoch 0), with
  // the real resource locations and clock. Every thread's remembered answer becomes stale.
  static void reset_state_for_testing();
  // Where the city list files are looked for; none: the running process's own locations.
  static void set_resource_locations_for_testing(std::optional<ResourceLocations> where);
  // The monotonic clock of the retry; null: the steady clock. The clock must outlive its use.
  static void set_clock_for_testing(const platform::Clock* clock);
};

}  // namespace kestrix
