#include "kestrix/app_main_mixins/ui_layout/ui_layout_styles.hpp"

#include <vector>

#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

void configure_ttk_styles(tk::Interp& tk, const std::string& style, const Palette& palette,
                          std::string_view current_theme, std::string_view heading_family) {
  try {
    tk(style, "theme", "use", "clam");
  } catch (const tk::TclError&) {
  }
  const bool dark = current_theme == "Dark";
  auto c = [&](std::string_view key) { return std::string(palette.at(key)); };
  auto settings = [&](const char* name, std::vector<std::pair<const char*, tk::Obj>> options) {
    std::vector<tk::Obj> words{style, "configure", name};
    for (auto& [option, value] : options) {
      words.emplace_back(std::string("-") + option);
      words.push_back(std::move(value));
    }
    tk.call(words);
  };
  auto state_map = [&](const char* name, std::vector<std::pair<const char*, tk::Obj>> options, const char* state) {
    std::vector<tk::Obj> words{style, "map", name};
    for (auto& [option, value] : options) {
      words.emplace_back(std::string("-") + option);
      words.push_back(tk::Obj::list({state, value}));
    }
    tk.call(words);
  };

  settings("TCombobox", {{"fieldbackground", c("input_bg")},
                         {"background", c("btn_primary_bg")},
                         {"foreground", c("input_fg")},
                         {"arrowcolor", c("text_title")},
                         {"bordercolor", c("card_border")},
                         {"lightcolor", c("card_bg")},
                         {"darkcolor", c("card_border")}});
  state_map("TCombobox", {{"fieldbackground", c("input_bg")},
                          {"selectbackground", c("btn_accent_bg")},
                          {"selectforeground", tk::Obj("#FFFFFF")},
                          {"foreground", c("input_fg")},
                          {"background", c("btn_primary_bg")}},
            "readonly");
  for (const auto& [pattern, value] : std::vector<std::pair<const char*, std::string>>{
           {"*TCombobox*Listbox.background", c("input_bg")},
           {"*TCombobox*Listbox.foreground", c("input_fg")},
           {"*TCombobox*Listbox.selectBackground", c("btn_accent_bg")},
           {"*TCombobox*Listbox.selectForeground", "#FFFFFF"}}) {
    tk("option", "add", pattern, value);
  }
  settings("Horizontal.TProgressbar", {{"troughcolor", c("progress_bg")},
                                       {"background", c("progress_fill")},
                                       {"bordercolor", c("card_border")},
                                       {"lightcolor", c("progress_fill")},
                                       {"darkcolor", c("progress_fill")}});
  settings("Treeview", {{"background", c("input_bg")},
                        {"fieldbackground", c("input_bg")},
                        {"foreground", c("input_fg")},
                        {"bordercolor", c("card_border")},
                        {"rowheight", tk::Obj(24)}});
  settings("Treeview.Heading", {{"background", c("btn_primary_bg")},
                                {"foreground", c("btn_primary_fg")},
                                {"font", FontDesc(std::string(heading_family), 9, {"bold"}).to_obj()}});
  state_map("Treeview", {{"background", c("btn_accent_bg")}, {"foreground", tk::Obj("#FFFFFF")}}, "selected");
  settings("Vertical.TScrollbar", {{"background", c("btn_primary_bg")},
                                   {"troughcolor", dark ? c("bg_root") : c("card_bg")},
                                   {"arrowcolor", c("text_title")},
                                   {"bordercolor", c("card_border")}});
}

}  // namespace kestrix
