#pragma once
// The settings file `kestrix_state.json` (with its ".bak" copy one generation back) in the
// per-user folder: the record the window's choices are saved as, and the rules by which a stored
// record is applied at start-up. The operations that read the window and apply a record are
// DisplayStateMixin's `_save_app_state` and `_load_app_state` (settings_file.cpp).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/host_contract/host_records.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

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

// The record of the window's current values: destination, client and key trimmed, the suffix
// trimmed ("media" when empty), the profile as it is; `wrap_key` turns a non-empty trimmed key
// into its stored form (an empty key is stored as "" without wrapping). Errors of `wrap_key`
// pass to the caller.
AppStateRecord make_app_state_record(const SettingsValues& values, const std::string& language,
                                     const std::string& theme, bool open_eyes_enabled,
                                     const std::function<std::string(const std::string&)>& wrap_key);

// The record's text in the file: two-space indent, every character outside printable ASCII
// escaped.
std::string app_state_text(const AppStateRecord& record);

// The structure position a stored `struct_idx` selects in a list of `entries` entries: clamped to
// 0 .. entries - 1; -1 when nothing is selected (the value is not an integer, is a boolean, or the
// list is empty).
long long stored_struct_position(const JsonValue& struct_idx, long long entries);

// The text form of a stored source folder: a text as it is, any other value as its JSON text.
std::string stored_source_text(const JsonValue& element);

}  // namespace kestrix
