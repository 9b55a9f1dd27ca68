/*
 * Connects the window's widget record to the controllers in both directions. Controllers look
 * widgets up by attribute name through the env, and the layout's callbacks call the controllers
 * with that same env. The name tables hold member pointers rather than widgets, so each lookup
 * reads what the record holds at that moment, and a widget built after binding is still found.
 * Nothing here owns the record or the env: both must outlive the functions bound to them.
 */
#include "kestrix/app_main_mixins/ui_layout/controller_bindings.hpp"

#include <array>
#include <utility>

#include "kestrix/app_main_mixins/ui_layout/controllers/folder_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/profile_controller.hpp"

namespace kestrix {

namespace {

using TextMember = std::string MainWindowWidgets::*;
using ButtonMember = std::shared_ptr<RoundedButton> MainWindowWidgets::*;

// The plain widgets the controllers reach, by attribute name (the run bar's among them).
constexpr std::array<std::pair<std::string_view, TextMember>, 22> kWidgets = {{
    {"list_src", &MainWindowWidgets::list_src},
    {"ent_dst", &MainWindowWidgets::ent_dst},
    {"lbl_calc_info", &MainWindowWidgets::lbl_calc_info},
    {"row_media_types", &MainWindowWidgets::row_media_types},
    {"chk_photos", &MainWindowWidgets::chk_photos},
    {"chk_videos", &MainWindowWidgets::chk_videos},
    {"row_cinema_opts", &MainWindowWidgets::row_cinema_opts},
    {"chk_cinema_nfo", &MainWindowWidgets::chk_cinema_nfo},
    {"chk_cinema_online", &MainWindowWidgets::chk_cinema_online},
    {"row_cinema_sub_key", &MainWindowWidgets::row_cinema_sub_key},
    {"ent_opensub_key", &MainWindowWidgets::ent_opensub_key},
    {"lbl_struct_dynamic", &MainWindowWidgets::lbl_struct_dynamic},
    {"combo_struct", &MainWindowWidgets::combo_struct},
    {"lbl_cname", &MainWindowWidgets::lbl_cname},
    {"ent_coll_suffix", &MainWindowWidgets::ent_coll_suffix},
    {"chk_exec_p1", &MainWindowWidgets::chk_exec_p1},
    {"chk_exec_p2", &MainWindowWidgets::chk_exec_p2},
    {"chk_exec_p3", &MainWindowWidgets::chk_exec_p3},
    {"lbl_curation_status", &MainWindowWidgets::lbl_curation_status},
    {"txt_log", &MainWindowWidgets::txt_log},
    {"lbl_status", &MainWindowWidgets::lbl_status},
    {"progress_bar", &MainWindowWidgets::progress_bar},
}};

// The array size has to equal the number of rows. Too many rows do not compile, but too few leave
// trailing entries with an empty name and a null member pointer, which a lookup of "" would match
// and then follow. The widget table above works the same way.
constexpr std::array<std::pair<std::string_view, ButtonMember>, 19> kButtons = {{
    {"btn_add_src", &MainWindowWidgets::btn_add_src},
    {"btn_rem_src", &MainWindowWidgets::btn_rem_src},
    {"btn_brw_dst", &MainWindowWidgets::btn_brw_dst},
    {"btn_prof_photos", &MainWindowWidgets::btn_prof_photos},
    {"btn_prof_movies", &MainWindowWidgets::btn_prof_movies},
    {"btn_prof_music", &MainWindowWidgets::btn_prof_music},
    {"btn_curate_p1", &MainWindowWidgets::btn_curate_p1},
    {"btn_curate_lowres", &MainWindowWidgets::btn_curate_lowres},
    {"btn_curate_p2", &MainWindowWidgets::btn_curate_p2},
    {"btn_curate_p3", &MainWindowWidgets::btn_curate_p3},
    {"btn_curator", &MainWindowWidgets::btn_curator},
    {"btn_restructure", &MainWindowWidgets::btn_restructure},
    {"btn_execute_org", &MainWindowWidgets::btn_execute_org},
    {"btn_pause_resume", &MainWindowWidgets::btn_pause_resume},
    {"btn_cancel_exec", &MainWindowWidgets::btn_cancel_exec},
    {"btn_resume_cancelled", &MainWindowWidgets::btn_resume_cancelled},
    {"btn_rollback", &MainWindowWidgets::btn_rollback},
    {"btn_history", &MainWindowWidgets::btn_history},
    {"btn_bitrot_audit", &MainWindowWidgets::btn_bitrot_audit},
}};

}  // namespace

// Fills only the three lookups of the env; its other operations stay as they were. The lambdas
// refer to the record itself, so it must not be moved or destroyed while the env is in use.
void bind_main_window_widgets(ControllerEnv& env, MainWindowWidgets& w) {
  env.widget = [&w](std::string_view name) {
    for (const auto& [n, member] : kWidgets) {
      if (n == name) return w.*member;
    }
    // An unknown name gives the same empty path as a widget that was not built, and
    // window_exists() answers false for both.
    return std::string();
  };
  env.button = [&w](std::string_view name) -> RoundedButton* {
    for (const auto& [n, member] : kButtons) {
      // Hands out a plain pointer while the record's shared_ptr keeps ownership, so callers should
      // look the button up again rather than store it. It is null until the button has been built.
      if (n == name) return (w.*member).get();
    }
    return nullptr;
  };
  env.diag_tile = [&w](std::string_view key) -> std::optional<LiveDiagTileLabels> {
    auto it = w._diag_tile_widgets.find(key);
    // A key without a tile gives nullopt, which makes the painter skip that entry of the snapshot.
    if (it == w._diag_tile_widgets.end()) return std::nullopt;
    return LiveDiagTileLabels{it->second.lbl_cnt, it->second.lbl_sz};
  };
}

void bind_controller_calls(LayoutCalls& calls, ControllerEnv& env) {
  // Each callback copies this pointer, not the env. Operations put into the env after binding are
  // therefore seen by later calls, but the env must stay at this address for as long as the
  // callbacks can fire.
  ControllerEnv* e = &env;
  calls._add_source_folder = [e] { controllers::add_source_folder(*e); };
  calls._remove_source_folder = [e] { controllers::remove_source_folder(*e); };
  calls._browse_dst = [e] { controllers::browse_dst(*e); };
  calls._select_profile = [e](const std::string& prof) { controllers::select_profile(*e, prof); };
  calls._validate_media_checkboxes = [e] { controllers::validate_media_checkboxes(*e); };
  calls._on_toggle_cinema_online_assist = [e] { controllers::on_toggle_cinema_online_assist(*e); };
  calls._refresh_combobox_options = [e] { controllers::refresh_combobox_options(*e); };
  calls._refresh_profile_buttons = [e] { controllers::refresh_profile_buttons(*e); };
}

}  // namespace kestrix
