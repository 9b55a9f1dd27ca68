#pragma once
// The build of the main window: the run bar at the bottom, the header, and the body with the left
// column (folders, profile, phases) and the right column (curation, live diagnostics, log). Each
// step reads the palette, theme and language of `env` once and leaves its widgets in `w`.

#include <string>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"

namespace kestrix {

// The product's two-word subtitle, shown beside the logo and inside the full title.
inline constexpr const char* PRODUCT_SUBTITLE = "Media Curator";
// "Kestrix Media Curator v6.0.2": the title of the header when no logo can be shown.
std::string header_full_title();

// The whole window, in order; ends with the scroll link of the log, the profile-button paint and
// the start line of the log. Any failure propagates: the window is never left half built.
void build_main_window(LayoutEnv& env, MainWindowWidgets& w);

// The steps of build_main_window, each usable on its own once the ones before it have run.
void build_run_bar(LayoutEnv& env, MainWindowWidgets& w);
void build_header(LayoutEnv& env, MainWindowWidgets& w);
void build_body(LayoutEnv& env, MainWindowWidgets& w);
void build_card_dirs(LayoutEnv& env, MainWindowWidgets& w);
void build_card_profile(LayoutEnv& env, MainWindowWidgets& w);
void build_card_phase1(LayoutEnv& env, MainWindowWidgets& w);
void build_card_pipeline(LayoutEnv& env, MainWindowWidgets& w);
void build_card_live_diag(LayoutEnv& env, MainWindowWidgets& w);
void build_card_log(LayoutEnv& env, MainWindowWidgets& w);

// The header logo routine: loads the logo once and shows it over `bg_hex` in `lbl_app_logo`.
void load_and_render_header_logo(LayoutEnv& env, MainWindowWidgets& w, const std::string& bg_hex);

// A " (?)" badge under `parent` whose bubble shows the text of `tip_key` in the language current
// when it opens. Not placed; appended to `help_icons`.
std::string create_help_badge(LayoutEnv& env, MainWindowWidgets& w, const std::string& parent,
                              const std::string& tip_key);

}  // namespace kestrix
