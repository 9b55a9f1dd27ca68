#include "kestrix/app_state/settings_record.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

bool exists_on_disk(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(win_extended_path(path), ec);
}

}  // namespace

JsonValue AppStateRecord::to_json() const {
  JsonValue m = JsonValue::object();
  m["schema_version"] = schema_version;
  m["app_version"] = app_version;
  m["source_dirs"] = source_dirs;
  m["dst_dir"] = dst_dir;
  m["client_name"] = client_name;
  m["profile"] = profile;
  m["struct_idx"] = struct_idx;
  m["coll_suffix"] = coll_suffix;
  for_each_run_option([&](const char* key, bool field) { m[key] = field; }, *this);
  m["opensub_api_key"] = opensub_api_key;
  m["exec_p1_ingest"] = exec_p1_ingest;
  m["batch_p2_docs"] = batch_p2_docs;
  m["batch_p3_sim"] = batch_p3_sim;
  m["language"] = language;
  m["theme"] = theme;
  m["open_eyes_enabled"] = open_eyes_enabled;
  return m;
}


std::string app_state_text(const AppStateRecord& record) { return json_dumps(record.to_json(), json_indented_form(2)); }

long long stored_struct_position(const JsonValue& struct_idx, long long entries) {
  if (entries <= 0 || !struct_idx.is_number_integer()) return -1;  // booleans and 2.5 are not integers here
  if (struct_idx.is_number_unsigned()) return entries - 1;         // beyond every signed value
  return std::clamp<long long>(struct_idx.get<std::int64_t>(), 0, entries - 1);
}

std::string stored_source_text(const JsonValue& element) {
  return element.is_string() ? element.get<std::string>() : json_dumps(element);
}

std::optional<JsonValue> load_settings_record(const std::string& state_path) {
  const std::string backup_path = state_path + ".bak";
  std::optional<JsonValue> record;
  const std::string* candidates[2] = {&state_path, &backup_path};
  for (int attempt = 0; attempt < 2 && !record; ++attempt) {
    const std::string& candidate = *candidates[attempt];
    if (!exists_on_disk(candidate)) continue;
    try {
      JsonValue value = json_load_file(candidate, WHOLE_READ_SMALL_MAX_BYTES);
      if (!value.is_object()) continue;  // a JSON value of another kind: the next candidate, silently
      record = std::move(value);
      if (attempt == 1) get_app_logger()->warn("Recovered Kestrix state from backup '{}'.", candidate);
    } catch (const OSError& e) {
      get_app_logger()->warn("Cannot read state candidate '{}': {}", candidate, e.what());
      write_stderr_line("[STATE LOAD I/O WARNING] Cannot read '" + candidate + "': " + e.what());
    } catch (const InvalidArgumentError& e) {  // not JSON, not UTF-8
      get_app_logger()->warn("Corrupted/invalid state file '{}': {}", candidate, e.what());
      write_stderr_line("[STATE LOAD PARSE WARNING] Invalid state file '" + candidate + "': " + e.what());
    }
  }
  return record;
}

void save_settings_record(const std::string& path, const AppStateRecord& record) {
  try {
    // The file it replaces becomes the backup only when the load would take it.
    app_state::write_settings_file(path, app_state_text(record));
  } catch (const OSError& e) {
    get_app_logger()->warn("Failed persisting state '{}': {}", path, e.what());
    write_stderr_line("[STATE SAVE I/O WARNING] Failed persisting '" + path + "': " + e.what());
  }
}

}  // namespace kestrix
