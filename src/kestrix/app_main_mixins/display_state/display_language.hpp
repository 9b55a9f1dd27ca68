#pragma once
// The re-texting of the main window in the current language: the title bar, every translatable
// control under its translation key, and the folder-structure list with the user's choice kept by
// position. Texts only; other windows are not touched (help bubbles ask for their text when they
// open).

#include <functional>
#include <string>
#include <string_view>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// What the pass reads of the application object besides its widgets.
struct LanguagePassEnv {
  explicit LanguagePassEnv(tk::Interp& interp) : tk(interp) {}

  tk::Interp& tk;
  std::string root = ".";
  // The text of a key in the current language.
  std::function<std::string(std::string_view key)> t;
  bool is_paused = false;
  bool is_processing = false;
  bool curations_unlocked = false;
  std::string profile = "photos";  // the profile choice: "photos", "movies" or "music"
  // Replaces the structure list with the current profile's options and selects the first.
  std::function<void()> refresh_combobox_options;
};

// Sets every text of the main window. Widgets the window always has are used without a test (a
// missing one fails the pass there); the others are skipped when missing or destroyed.
void apply_language_texts(LanguagePassEnv& env, MainWindowWidgets& w);

}  // namespace kestrix
