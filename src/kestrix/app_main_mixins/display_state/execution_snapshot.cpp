// Taking the execution snapshot, and naming the catalog of a collection.

#include "kestrix/app_main_mixins/display_state/execution_snapshot.hpp"

#include <algorithm>
#include <memory>

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/app_state/settings_record.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

ExecutionSnapshot make_execution_snapshot(const SettingsValues& v, const std::string& lang,
                                          const std::string& prefix_photo, const std::string& prefix_video) {
  ExecutionSnapshot s;
  s.source_dirs = v.source_dirs;
  s.dst_root = std::string(trim_ascii(v.dst));
  s.client_name = std::string(trim_ascii(v.client_name));
  s.profile = v.profile;
  s.coll_suffix = sanitize_clean_name(trim_ascii(v.coll_suffix), "media");
  s.struct_idx = std::max(0, v.struct_idx);
  for_each_run_option([](const char*, bool& to, bool from) { to = from; }, s, v);
  s.opensub_api_key = std::string(trim_ascii(v.opensub_api_key));
  s.exec_p1 = v.exec_p1;
  s.batch_p2 = v.exec_p2;
  s.batch_p3 = v.exec_p3;
  s.lang = lang;
  s.prefix_photo = prefix_photo;
  s.prefix_video = prefix_video;
  return s;
}

ExecutionSnapshot DisplayStateMixin::_capture_execution_snapshot() {
  SettingsValues values;
  if (interp().on_interface_thread()) {
    values = _read_settings_values();
    try {
      values.struct_idx = _read_struct_idx();
    } catch (const tk::TclError&) {
      values.struct_idx = 0;  // the snapshot is taken all the same
    }
  } else {
    // Off the interface thread the window's variables are never read: the mirror holds them.
    values = settings_mirror.get();
  }
  ExecutionSnapshot snap = make_execution_snapshot(values, current_lang.get(), t("prefix_photo"), t("prefix_video"));
  _last_known_snapshot.set(std::make_shared<const ExecutionSnapshot>(snap));
  return snap;
}

std::string DisplayStateMixin::_get_catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                                    const std::optional<std::string>& client_name, bool ensure_dir) {
  std::string client;
  if (client_name) {
    client = *client_name;
  } else if (interp().on_interface_thread()) {
    client = var_client_name.bound() ? var_client_name.get() : std::string();
  } else {
    client = settings_mirror.get().client_name;
  }
  // The locator names the file (and makes the client folder when asked); its errors pass on.
  return CatalogLocator::get_catalog_db_path(dst_root, coll_name, client, ensure_dir);
}

}  // namespace kestrix
