// The settings mirror: the window's run settings as plain values that any thread may read. The
// interface thread refreshes it after every write of a setting variable (write traces), after
// every settings save (which each change of the source list and the structure list requests) and
// after the settings load.

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

namespace {

std::string text_of(const tk::StringVar& v, const std::string& fallback) { return v.bound() ? v.get() : fallback; }
bool flag_of(const tk::BooleanVar& v, bool fallback) { return v.bound() ? v.get() : fallback; }

}  // namespace

int DisplayStateMixin::_read_struct_idx() {
  if (combo_struct.empty()) return 0;
  tk::Interp& tk = interp();
  if (!tk.call({"winfo", "exists", combo_struct}).as_bool()) return 0;
  return static_cast<int>(tk.call({combo_struct, "current"}).as_int());
}

SettingsValues DisplayStateMixin::_read_settings_values() {
  SettingsValues v;
  v.source_dirs = source_dirs;
  v.dst = text_of(var_dst, v.dst);
  v.client_name = text_of(var_client_name, v.client_name);
  v.profile = text_of(var_profile, v.profile);
  v.coll_suffix = text_of(var_coll_suffix, v.coll_suffix);
  v.copy_only = flag_of(var_copy_only, v.copy_only);
  v.dry_run = flag_of(var_dry_run, v.dry_run);
  v.shutdown = flag_of(var_shutdown, v.shutdown);
  v.include_photos = flag_of(var_include_photos, v.include_photos);
  v.include_videos = flag_of(var_include_videos, v.include_videos);
  v.cinema_nfo_poster = flag_of(var_cinema_nfo_poster, v.cinema_nfo_poster);
  v.cinema_online_assist = flag_of(var_cinema_online_assist, v.cinema_online_assist);
  v.opensub_api_key = text_of(var_opensub_api_key, v.opensub_api_key);
  v.exec_p1 = flag_of(var_exec_p1, v.exec_p1);
  v.exec_p2 = flag_of(var_exec_p2, v.exec_p2);
  v.exec_p3 = flag_of(var_exec_p3, v.exec_p3);
  // The structure position (0 here) is left to the caller, which decides what a toolkit error
  // means.
  return v;
}

void DisplayStateMixin::_refresh_settings_mirror() {
  if (!interp().on_interface_thread()) return;
  SettingsValues v = _read_settings_values();
  try {
    v.struct_idx = _read_struct_idx();
  } catch (const tk::TclError&) {
    v.struct_idx = 0;
  }
  settings_mirror.set(std::move(v));
}

void DisplayStateMixin::_install_settings_mirror() {
  tk::Interp& tk = interp();
  const tk::Variable* vars[] = {&var_dst,           &var_client_name,      &var_profile,
                                &var_coll_suffix,   &var_include_photos,   &var_include_videos,
                                &var_cinema_nfo_poster, &var_cinema_online_assist, &var_opensub_api_key,
                                &var_exec_p1,       &var_exec_p2,          &var_exec_p3,
                                &var_copy_only,     &var_dry_run,          &var_shutdown};
  for (const tk::Variable* v : vars) {
    if (v->bound()) tk.trace_var(v->name(), [this] { _refresh_settings_mirror(); });
  }
  _refresh_settings_mirror();
}

}  // namespace kestrix
