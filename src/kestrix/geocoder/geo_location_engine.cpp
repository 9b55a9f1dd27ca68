#include "kestrix/geocoder/geo_location_engine.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <vector>

#include "kestrix/geocoder/city_list_reader.hpp"
#include "kestrix/geocoder/geo_tables.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/thread.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// The class state. Created on first use and never destroyed: a loader thread or a late query may
// still reach it while the program ends.
struct EngineState {
  std::recursive_mutex loading_lock;  // guards every member up to `clock`
  std::shared_ptr<const CityGrid> grid = std::make_shared<const CityGrid>();
  bool loaded = false;
  bool loaded_from_file = false;
  double last_file_retry_ts = 0.0;
  std::int64_t db_epoch = 0;
  // Goes up on every reset, so that answers remembered by threads before a reset never match.
  std::uint64_t generation = 0;
  std::optional<ResourceLocations> locations;
  const platform::Clock* clock = nullptr;

  std::mutex loaders_mutex;  // guards `loaders`
  std::vector<platform::Thread> loaders;
};

EngineState& state() {
  static EngineState* const s = new EngineState();
  return *s;
}

// Each thread's last successful answer, tagged with the state it was computed under.
struct LastQuery {
  std::uint64_t generation = 0;
  std::int64_t epoch = -1;
  bool present = false;
  double lat = 0.0;
  double lon = 0.0;
  std::string label;
};
thread_local LastQuery t_last_query;

ResourceLocations resource_locations(const EngineState& s) {
  return s.locations ? *s.locations : current_resource_locations();
}

const platform::Clock& retry_clock(const EngineState& s) {
  return s.clock != nullptr ? *s.clock : platform::steady_clock();
}

// Any file-system entry counts; a failing test counts as absent.
bool entry_exists(const std::string& path) {
  try {
    std::error_code ec;
    return fs::exists(win_extended_path(path), ec) && !ec;
  } catch (const std::exception&) {
    return false;
  }
}

// The folder of the path by which the program was started, made absolute.
fs::path program_folder(const ResourceLocations& where) {
  fs::path launched(where.argv0);
  if (launched.is_relative()) launched = fs::path(where.cwd) / launched;
  return launched.lexically_normal().parent_path();
}

void write_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Installs a finished grid (lock held).
void install(EngineState& s, std::shared_ptr<const CityGrid> grid, bool from_file) {
  s.grid = std::move(grid);
  ++s.db_epoch;
  s.loaded = true;
  if (from_file) s.loaded_from_file = true;
}

std::shared_ptr<const CityGrid> built_in_grid() {
  auto grid = std::make_shared<CityGrid>();
  for (const auto& city : geocoder::world_cities()) grid->add(city.lat, city.lon, city.label);
  return grid;
}

}  // namespace

void GeoLocationEngine::init_database_async() {
  EngineState& s = state();
  std::lock_guard lock(s.loaders_mutex);
  // Loaders that have finished are joined now, so repeated calls do not pile up threads.
  std::erase_if(s.loaders, [](platform::Thread& t) {
    if (t.is_alive()) return false;
    t.join();
    return true;
  });
  s.loaders.emplace_back("GeoDbLoader", [] { _load_database(); });
}

void GeoLocationEngine::join_loader_threads() {
  EngineState& s = state();
  std::vector<platform::Thread> loaders;
  {
    std::lock_guard lock(s.loaders_mutex);
    loaders.swap(s.loaders);
  }
  for (auto& t : loaders) {
    if (t.joinable()) t.join();
  }
}

void GeoLocationEngine::_load_database() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  // A grid read from a file is never read again during the life of the process.
  if (s.loaded && s.loaded_from_file) return;

  const ResourceLocations where = resource_locations(s);
  const fs::path program_dir = program_folder(where);
  const std::string candidates[] = {
      get_resource_path(CITY_LIST_FILE_NAME, where),
      get_resource_path(CITY_LIST_SECOND_FILE_NAME, where),
      (program_dir / CITY_LIST_FILE_NAME).string(),
      (program_dir / CITY_LIST_SECOND_FILE_NAME).string(),
  };
  // Only the first candidate that exists is read; when it fails, the others are not tried.
  const std::string* chosen = nullptr;
  for (const auto& c : candidates) {
    if (entry_exists(c)) {
      chosen = &c;
      break;
    }
  }
  if (chosen != nullptr) {
    const std::string name = fs::path(*chosen).filename().string();
    try {
      std::shared_ptr<const CityGrid> grid = geocoder::read_city_list_file(*chosen);
      if (!grid->empty()) {
        install(s, std::move(grid), true);
        return;
      }
    } catch (const geocoder::CityListIoError& e) {
      write_line("[GEODB I/O ERROR] Failed reading '" + name + "': " + e.what() + "\n");
    } catch (const std::exception& e) {
      write_line("[GEODB PARSE ERROR] Failed parsing '" + name + "': " + e.what() + "\n");
    }
  }
  // The grid in use (the built-in one) stays.
  if (s.loaded) return;
  install(s, built_in_grid(), false);
}

LocationLabel GeoLocationEngine::resolve_city(double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return UNKNOWN_LOCATION;
  if (lat < -90.0 || lat > 90.0 || lon < -180.0 || lon > 180.0) return UNKNOWN_LOCATION;
  if (lat == 0.0 && lon == 0.0) return UNKNOWN_LOCATION;

  EngineState& s = state();
  std::shared_ptr<const CityGrid> grid;
  std::int64_t epoch = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s.loading_lock);
    if (!s.loaded) {
      _load_database();
    } else if (!s.loaded_from_file) {
      const double now = retry_clock(s).now();
      if (now - s.last_file_retry_ts >= CITY_LIST_RETRY_INTERVAL_SEC) {
        s.last_file_retry_ts = now;
        const ResourceLocations where = resource_locations(s);
        for (const char* name : {CITY_LIST_FILE_NAME, CITY_LIST_SECOND_FILE_NAME}) {
          if (entry_exists(get_resource_path(name, where))) {
            _load_database();
            break;
          }
        }
      }
    }
    // The grid and its epoch are taken in one hold of the lock. A grid never changes once
    // installed, so the search below reads it without the lock, even if a newer one replaces it.
    grid = s.grid;
    epoch = s.db_epoch;
    generation = s.generation;
  }

  // A burst of photos taken at one spot gets the same answer without a search.
  LastQuery& last = t_last_query;
  if (last.present && last.generation == generation && last.epoch == epoch && !last.label.empty()) {
    const double d = std::sqrt((lat - last.lat) * (lat - last.lat) + (lon - last.lon) * (lon - last.lon));
    if (d < GEO_REUSE_RADIUS_DEG) return last.label;
  }

  const std::int64_t g_lat = grid_coordinate(lat);
  const std::int64_t g_lon = grid_coordinate(lon);
  const double scale = std::max(GEO_LONGITUDE_SCALE_FLOOR, std::cos(lat * (std::numbers::pi / 180.0)));
  const std::string* best = nullptr;
  double best_distance = HUGE_VAL;
  double best_square = HUGE_VAL;
  // The query cell and its eight neighbours, rows first; no wrap at the antimeridian. Ties go to
  // the entry met first. The distance is the square root of the sum of squares; since the root
  // never decreases, an entry whose sum is not below the best sum cannot be strictly nearer, so
  // the root is taken only for the entries that may be.
  for (std::int64_t dy = -1; dy <= 1; ++dy) {
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const std::vector<CityEntry>* cell = grid->cell(GridKey{g_lat + dy, g_lon + dx});
      if (cell == nullptr) continue;
      for (const CityEntry& e : *cell) {
        const double dlat = lat - e.lat;
        const double dlon = (lon - e.lon) * scale;
        const double square = dlat * dlat + dlon * dlon;
        if (!(square < best_square)) continue;
        const double d = std::sqrt(square);
        if (d < best_distance) {
          best_distance = d;
          best_square = square;
          best = &e.label;
        }
      }
    }
  }
  if (best == nullptr || !(best_distance < GEO_CUTOFF_DEG)) return UNKNOWN_LOCATION;

  std::string answer = _normalize_main_city(*best);
  last.generation = generation;
  last.epoch = epoch;
  last.present = true;
  last.lat = lat;
  last.lon = lon;
  last.label = answer;
  return answer;
}

std::shared_ptr<const CityGrid> GeoLocationEngine::_grid() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  return s.grid;
}

bool GeoLocationEngine::_loaded() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  return s.loaded;
}

bool GeoLocationEngine::_loaded_from_file() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  return s.loaded_from_file;
}

std::int64_t GeoLocationEngine::_db_epoch() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  return s.db_epoch;
}

double GeoLocationEngine::_last_file_retry_ts() {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  return s.last_file_retry_ts;
}

void GeoLocationEngine::reset_state_for_testing() {
  join_loader_threads();
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  s.grid = std::make_shared<const CityGrid>();
  s.loaded = false;
  s.loaded_from_file = false;
  s.last_file_retry_ts = 0.0;
  s.db_epoch = 0;
  ++s.generation;
  s.locations.reset();
  s.clock = nullptr;
}

void GeoLocationEngine::set_resource_locations_for_testing(std::optional<ResourceLocations> where) {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  s.locations = std::move(where);
}

void GeoLocationEngine::set_clock_for_testing(const platform::Clock* clock) {
  EngineState& s = state();
  std::lock_guard lock(s.loading_lock);
  s.clock = clock;
}

}  // namespace kestrix
