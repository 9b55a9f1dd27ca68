#pragma once
// The settings file `kestrix_state.json` (with its ".bak" copy one generation back) in the
// per-user folder: its format, its load with the fallback to the backup, and its save, and the
// rules by which a stored record is applied at start-up. The window builds the record from its
// values and applies a loaded one (DisplayStateMixin's `_save_app_state` and `_load_app_state`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

// The run's on/off options, which the window's values, the run snapshot and the settings file all
// keep under the same member and key names, in their stored order: `visit(key, field...)` is called
// once per option with that option's field of each record, so one table maps them everywhere
// (`for_each_run_option(copy, to, from)` copies, `for_each_run_option(put, record)` stores).
template <class Visit, class... Records>
void for_each_run_option(Visit&& visit, Records&... records) {
  visit("copy_only", records.copy_only...);
  visit("dry_run", records.dry_run...);
  visit("shutdown", records.shutdown...);
  visit("include_photos", records.include_photos...);
  visit("include_videos", records.include_videos...);
  visit("cinema_nfo_poster", records.cinema_nfo_poster...);
  visit("cinema_online_assist", records.cinema_online_assist...);
}

// The settings file: exactly these 22 members, written in this order.
struct AppStateRecord {
  int schema_version = 0;
  std::string app_version;
  std::vector<std::string> source_dirs;
  std::string dst_dir;
  std::string client_name;
  std::string profile;
  int struct_idx = 0;
  std::string coll_suffix;
  bool copy_only = false;
  bool dry_run = false;
  bool shutdown = false;
  bool include_photos = true;
  bool include_videos = true;
  bool cinema_nfo_poster = true;
  bool cinema_online_assist = false;
  std::string opensub_api_key;  // wrapped ("DPAPI_V1:..."), or "" when there is no key
  bool exec_p1_ingest = true;
  bool batch_p2_docs = true;
  bool batch_p3_sim = true;
  std::string language;
  std::string theme;
  bool open_eyes_enabled = false;

  JsonValue to_json() const;
};

// The record's text in the file: two-space indent, every character outside printable ASCII
// escaped.
std::string app_state_text(const AppStateRecord& record);

// The stored record of the settings file `state_path`, or of its backup "<state_path>.bak" when
// the file is missing, unreadable or holds no JSON object: the first that holds an object. A
// candidate that cannot be read or parsed is said ("[STATE LOAD I/O WARNING]", "[STATE LOAD
// PARSE WARNING]") and the next one is tried; a record taken from the backup is logged. None when
// neither holds one.
std::optional<JsonValue> load_settings_record(const std::string& state_path);

// Writes `record` to the settings file `path` (write_settings_file: the file it replaces becomes
// the backup only when the load would take it). A failure is logged and said ("[STATE SAVE I/O
// WARNING]"); the file is then as it was.
void save_settings_record(const std::string& path, const AppStateRecord& record);

// The structure position a stored `struct_idx` selects in a list of `entries` entries: clamped to
// 0 .. entries - 1; -1 when nothing is selected (the value is not an integer, is a boolean, or the
// list is empty).
long long stored_struct_position(const JsonValue& struct_idx, long long entries);

// The text form of a stored source folder: a text as it is, any other value as its JSON text.
std::string stored_source_text(const JsonValue& element);

}  // namespace kestrix
