#pragma once
// The re-colouring of the main window for a new palette: the root window, frames, cards, labels,
// inputs, the log pane's tags, check buttons, rounded buttons, help badges and live-diagnostics
// tiles, by name. Colours only: texts, fonts, sizes, states and layout stay. Other windows are
// not touched (their themed widgets follow the styles).

#include <functional>
#include <string>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// What the pass reads of the application object besides its widgets.
struct ThemePassEnv {
  explicit ThemePassEnv(tk::Interp& interp, const Palette& p) : tk(interp), palette(p) {}

  tk::Interp& tk;
  std::string root = ".";
  Palette palette;
  std::string current_theme = "Dark";  // "Dark" is the only dark palette
  bool is_paused = false;
  bool curations_unlocked = false;
  // Configures the control column (its scrolling viewport follows a new `bg`); plain Tk
  // configure when empty.
  std::function<void(const WidgetOptions&)> configure_left_col;
  // Redraws the header logo over a colour.
  std::function<void(const std::string& bg_hex)> load_and_render_header_logo;
  // Re-colours the three profile buttons for the selected profile.
  std::function<void()> refresh_profile_buttons;
};

// Re-colours the main window. Widgets the window always has are used without a test (a missing
// one fails the pass there); the others are skipped when missing or destroyed. Errors pass on;
// the steps before stay applied.
void apply_theme_pass(ThemePassEnv& env, MainWindowWidgets& w);

// Colours of the log pane's tags for the theme: success, error, warning.
struct LogTagColours {
  const char* success;
  const char* error;
  const char* warn;
};
LogTagColours log_tag_colours(bool dark);

}  // namespace kestrix
