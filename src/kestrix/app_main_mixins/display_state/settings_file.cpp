// The settings file: saving the window's choices and applying them again at start-up.

#include "kestrix/app_main_mixins/display_state/settings_file.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kestrix/app_info.hpp"
#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/io_atomic/files/source_dedup.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

AppStateRecord make_app_state_record(const SettingsValues& v, const std::string& language, const std::string& theme,
                                     bool open_eyes_enabled,
                                     const std::function<std::string(const std::string&)>& wrap_key) {
  AppStateRecord r;
  r.schema_version = STATE_SCHEMA_VERSION;
  r.app_version = std::string(APP_VERSION);
  r.source_dirs = v.source_dirs;
  r.dst_dir = std::string(trim_ascii(v.dst));
  r.client_name = std::string(trim_ascii(v.client_name));
  r.profile = v.profile;
  r.struct_idx = v.struct_idx;
  r.coll_suffix = std::string(trim_ascii(v.coll_suffix));
  if (r.coll_suffix.empty()) r.coll_suffix = "media";
  for_each_run_option([](const char*, bool& to, bool from) { to = from; }, r, v);
  const std::string key(trim_ascii(v.opensub_api_key));
  r.opensub_api_key = key.empty() ? std::string() : wrap_key(key);
  r.exec_p1_ingest = v.exec_p1;
  r.batch_p2_docs = v.exec_p2;
  r.batch_p3_sim = v.exec_p3;
  r.language = language;
  r.theme = theme;
  r.open_eyes_enabled = open_eyes_enabled;
  return r;
}

namespace {

const char* kind_of(const JsonValue& v) { return v.is_array() ? "an array" : "an object"; }

bool exists_on_disk(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(win_extended_path(path), ec);
}

}  // namespace

// ------------------------------------------------------------------------------------- save

void DisplayStateMixin::_save_app_state() {
  _refresh_settings_mirror();
  if (_restoring_state) return;
  const std::string path = join_path(log_dir, STATE_FILE_NAME);
  SettingsValues values = _read_settings_values();
  values.struct_idx = _read_struct_idx();
  // The key is wrapped before anything is written: a refusal of the protection leaves the file
  // as it was and reaches the caller.
  const AppStateRecord record = make_app_state_record(values, current_lang.get(), current_theme, open_eyes_enabled,
                                                      [](const std::string& key) { return dpapi_encrypt_text(key); });
  save_settings_record(path, record);
}

// ------------------------------------------------------------------------------------- load

void DisplayStateMixin::_load_app_state() {
  const std::string state_path = join_path(log_dir, STATE_FILE_NAME);
  const std::optional<JsonValue> record = load_settings_record(state_path);
  if (!record || record->empty()) return;
  _apply_app_state(*record, state_path);
  _refresh_settings_mirror();
}

void DisplayStateMixin::_apply_app_state(const JsonValue& st, const std::string& state_path) {
  // Every save that the applied values set off is skipped until the end, whatever happens.
  struct Restoring {
    bool& flag;
    explicit Restoring(bool& f) : flag(f) { flag = true; }
    ~Restoring() { flag = false; }
  } restoring(_restoring_state);

  auto member = [&](const char* key) -> const JsonValue* {
    auto it = st.find(key);
    return it == st.end() ? nullptr : &*it;
  };
  auto invalid = [&](const std::string& error) {
    get_app_logger()->warn("Invalid state values in '{}': {}", state_path, error);
    write_stderr_line("[STATE LOAD PARSE WARNING] Invalid state file '" + state_path + "': " + error);
  };
  tk::Interp& tk = interp();

  try {
    // Language.
    if (const JsonValue* lang = member("language")) {
      if (lang->is_array() || lang->is_object()) {
        throw InvalidArgumentError(std::string("'language' is ") + kind_of(*lang) + ", not a language name");
      }
      if (lang->is_string() && I18N().contains(lang->get<std::string>())) {
        current_lang.set(lang->get<std::string>());
        if (!combo_lang.empty()) tk(combo_lang, "set", lang->get<std::string>());
      }
    }
    // Theme.
    if (const JsonValue* theme = member("theme")) {
      if (theme->is_array() || theme->is_object()) {
        throw InvalidArgumentError(std::string("'theme' is ") + kind_of(*theme) + ", not a theme name");
      }
      const Palette* palette = theme->is_string() ? find_palette(theme->get<std::string>()) : nullptr;
      if (palette != nullptr) {
        current_theme = theme->get<std::string>();
        t_cfg = *palette;
        if (!combo_theme.empty()) tk(combo_theme, "set", current_theme);
        _configure_ttk_styles();
        _apply_theme();
      }
    }
    // Source folders: normalised, at most ten, then only those that still exist.
    if (const JsonValue* dirs = member("source_dirs"); dirs != nullptr && dirs->is_array()) {
      std::vector<std::string> texts;
      for (const auto& e : *dirs) texts.push_back(stored_source_text(e));
      std::vector<std::string> kept = deduplicate_source_paths(texts, MAX_SOURCE_FOLDERS).kept;
      kept.erase(std::remove_if(kept.begin(), kept.end(), [](const std::string& p) { return !exists_on_disk(p); }),
                 kept.end());
      source_dirs = std::move(kept);
      _refresh_source_listbox();
    }
    // Destination and client, as stored.
    if (const JsonValue* dst = member("dst_dir"); dst != nullptr && dst->is_string()) var_dst.set(dst->get<std::string>());
    if (const JsonValue* client = member("client_name"); client != nullptr && client->is_string()) {
      var_client_name.set(client->get<std::string>());
    }
    // Profile (its switch neither warns nor touches the suffix while restoring).
    {
      const JsonValue* prof = member("profile");
      const std::string profile = prof == nullptr ? std::string("photos") : prof->is_string() ? prof->get<std::string>()
                                                                                              : std::string();
      if (profile == "photos" || profile == "movies" || profile == "music") _select_profile(profile);
    }
    // Collection suffix, when it is not blank.
    if (const JsonValue* suffix = member("coll_suffix"); suffix != nullptr && suffix->is_string()) {
      const std::string trimmed(trim_ascii(suffix->get<std::string>()));
      if (!trimmed.empty()) var_coll_suffix.set(trimmed);
    }
    // Structure position, clamped into the profile's list.
    if (const JsonValue* idx = member("struct_idx")) {
      const long long position = stored_struct_position(*idx, _struct_choice_count());
      if (position >= 0) _select_struct_choice(static_cast<int>(position));
    }
    // A scheduled shutdown never carries over into a new start.
    var_shutdown.set(false);
    // Options, only from real booleans.
    auto option = [&](const char* key, tk::BooleanVar& var) {
      if (const JsonValue* v = member(key); v != nullptr && v->is_boolean()) var.set(v->get<bool>());
    };
    SettingVars vars = _setting_vars();
    for_each_run_option(
        [&](const char* key, tk::BooleanVar& var) {
          if (std::string_view(key) != "shutdown") option(key, var);  // never restored (above)
        },
        vars);
    option("exec_p1_ingest", vars.exec_p1);
    option("batch_p2_docs", vars.exec_p2);
    option("batch_p3_sim", vars.exec_p3);
    // Subtitle key, unwrapped (a key that does not open comes back empty; the unwrap warns).
    if (const JsonValue* key = member("opensub_api_key"); key != nullptr && key->is_string()) {
      var_opensub_api_key.set(std::string(trim_ascii(dpapi_decrypt_text(trim_ascii(key->get<std::string>())))));
    }
    // The document pass exists for photos only.
    if (var_profile.get() != "photos") var_exec_p2.set(false);
    // At least one media kind.
    _validate_media_checkboxes();
    // Open-eyes preference by truth value, then every text in the current language.
    const JsonValue* eyes = member("open_eyes_enabled");
    open_eyes_enabled = eyes != nullptr && json_truthy(*eyes);
    _change_language();
  } catch (const OSError& e) {
    write_stderr_line("[STATE LOAD I/O WARNING] Cannot read '" + state_path + "': " + e.what());
  } catch (const InvalidArgumentError& e) {
    invalid(e.what());
  } catch (const tk::TclError& e) {
    invalid(e.what());
  } catch (const nlohmann::json::exception& e) {
    invalid(e.what());
  } catch (const std::logic_error& e) {  // a conversion of a value that does not fit
    invalid(e.what());
  }
}

}  // namespace kestrix
