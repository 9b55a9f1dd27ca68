/*
 * Writes one palette into Tk's shared look: ttk styles for themed widgets, and option-database
 * entries for the classic widgets that styles don't reach. The theme is chosen first, because ttk
 * stores style settings per theme; the named widget styles follow, and the dialog styles come
 * last. Both functions take their colours from the palette by key and keep no state in C++: the
 * result lives in the Tk interpreter, including a command that repaints the choosers' canvases
 * when they appear. Calling them again with another palette overwrites the same settings.
 */
#include "kestrix/app_main_mixins/ui_layout/ui_layout_styles.hpp"

#include <vector>

#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// Nothing is rolled back on an error: styles written before a missing key or a refused Tk command
// keep the new colours, the later ones their old ones.
void configure_ttk_styles(tk::Interp& tk, const std::string& style, const Palette& palette,
                          std::string_view current_theme, std::string_view heading_family) {
  // Only the theme choice may fail quietly. The settings below then go to whichever theme is
  // current.
  try {
    tk(style, "theme", "use", "clam");
  } catch (const tk::TclError&) {
  }
  const bool dark = current_theme == "Dark";
  auto c = [&](std::string_view key) { return std::string(palette.at(key)); };
  // Gathers all options of one style into a single command, adding the dash to each name:
  // {"rowheight", 24} for "Treeview" becomes `ttk::style configure Treeview -rowheight 24`.
  auto settings = [&](const char* name, std::vector<std::pair<const char*, tk::Obj>> options) {
    std::vector<tk::Obj> words{style, "configure", name};
    for (auto& [option, value] : options) {
      words.emplace_back(std::string("-") + option);
      words.push_back(std::move(value));
    }
    tk.call(words);
  };
  // Like `settings`, but each value is tied to one state: "background" with "selected" becomes
  // `-background {selected colour}`. Mapping an option replaces the style's whole earlier map for
  // it, so states left out fall back to the configured value.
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
  // A mapped value outranks a configured one, so the read-only field needs its colours here as
  // well as above, or a map from the theme could still win.
  state_map("TCombobox", {{"fieldbackground", c("input_bg")},
                          {"selectbackground", c("btn_accent_bg")},
                          {"selectforeground", tk::Obj("#FFFFFF")},
                          {"foreground", c("input_fg")},
                          {"background", c("btn_primary_bg")}},
            "readonly");
  // The list that drops down is a classic Tk listbox, which ignores ttk styles. Tk reads the
  // option database when a widget is created, so these colours apply to lists made afterwards.
  for (const auto& [pattern, value] : std::vector<std::pair<const char*, std::string>>{
           {"*TCombobox*Listbox.background", c("input_bg")},
           {"*TCombobox*Listbox.foreground", c("input_fg")},
           {"*TCombobox*Listbox.selectBackground", c("btn_accent_bg")},
           {"*TCombobox*Listbox.selectForeground", "#FFFFFF"}}) {
    tk("option", "add", pattern, value);
  }
  // The bevel colours equal the fill, so the bar is drawn flat.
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
  // Scroll bars. Under "clam" a scroll bar whose view shows everything is "disabled", and one under
  // the pointer "active"; the theme maps both states of every widget to its own light greys, so
  // both get the palette too, and the thumb's bevels take the thumb's colour.
  for (const char* name : {"Vertical.TScrollbar", "Horizontal.TScrollbar"}) {
    settings(name, {{"background", c("btn_primary_bg")},
                    {"troughcolor", dark ? c("bg_root") : c("card_bg")},
                    {"arrowcolor", c("text_title")},
                    {"bordercolor", c("card_border")},
                    {"lightcolor", c("btn_primary_bg")},
                    {"darkcolor", c("btn_primary_bg")},
                    {"gripcount", tk::Obj(0)}});
    // The first matching state wins, so "disabled" stands before "active": a disabled scroll bar
    // under the pointer keeps the plain thumb colour.
    tk.call({style, "map", name, "-background",
             tk::Obj::list({"disabled", c("btn_primary_bg"), "active", c("btn_primary_hover")}),
             "-lightcolor", tk::Obj::list({"active", c("btn_primary_hover")}),
             "-darkcolor", tk::Obj::list({"active", c("btn_primary_hover")}),
             "-arrowcolor", tk::Obj::list({"disabled", c("disabled_fg")})});
  }

  // Coming last does not override the styles above: a value configured on a named style goes
  // before the one configured on the root style.
  configure_dialog_styles(tk, style, palette);
}

void configure_dialog_styles(tk::Interp& tk, const std::string& style, const Palette& palette) {
  auto c = [&](std::string_view key) { return std::string(palette.at(key)); };
  // Tk's message boxes and file choosers on X11 are made of themed frames, labels, buttons and
  // entries: the root style and these give them the palette. The program's own windows colour
  // their widgets explicitly, so only these dialogs follow the root style.
  tk.call({style, "configure", ".", "-background", c("card_bg"), "-foreground", c("text_title"), "-bordercolor",
           c("card_border"), "-lightcolor", c("card_bg"), "-darkcolor", c("card_border"), "-troughcolor",
           c("input_bg"), "-fieldbackground", c("input_bg"), "-selectbackground", c("btn_accent_bg"),
           "-selectforeground", "#FFFFFF", "-insertcolor", c("input_fg")});
  // Ttk searches for a state map up through the parent styles before it takes a configured value,
  // so this also reaches styles that have no map of their own for these options.
  tk.call({style, "map", ".", "-background", tk::Obj::list({"disabled", c("card_bg"), "active", c("btn_primary_hover")}),
           "-foreground", tk::Obj::list({"disabled", c("disabled_fg")})});
  for (const char* name : {"TButton", "TMenubutton"}) {
    tk.call({style, "configure", name, "-background", c("btn_primary_bg"), "-foreground", c("btn_primary_fg"),
             "-bordercolor", c("card_border"), "-lightcolor", c("btn_primary_bg"), "-darkcolor", c("btn_primary_bg"),
             "-arrowcolor", c("text_title")});
    // Order decides again: a disabled button under the pointer is in both states and takes
    // disabled_bg. "pressed" and "active" share one colour.
    tk.call({style, "map", name, "-background",
             tk::Obj::list({"disabled", c("disabled_bg"), "pressed", c("btn_primary_hover"), "active",
                            c("btn_primary_hover")}),
             "-lightcolor", tk::Obj::list({"active", c("btn_primary_hover")}), "-darkcolor",
             tk::Obj::list({"active", c("btn_primary_hover")}), "-foreground",
             tk::Obj::list({"disabled", c("disabled_fg")})});
  }
  // The duplicate finder's result tabs.
  tk.call({style, "configure", "TNotebook", "-background", c("card_bg"), "-bordercolor", c("card_border"),
           "-lightcolor", c("card_bg"), "-darkcolor", c("card_border")});
  tk.call({style, "configure", "TNotebook.Tab", "-background", c("btn_primary_bg"), "-foreground", c("btn_primary_fg"),
           "-bordercolor", c("card_border"), "-lightcolor", c("btn_primary_bg")});
  // With "selected" first, the open tab keeps input_bg while the pointer is over it instead of
  // turning to the hover colour.
  tk.call({style, "map", "TNotebook.Tab", "-background",
           tk::Obj::list({"selected", c("input_bg"), "active", c("btn_primary_hover")}), "-lightcolor",
           tk::Obj::list({"selected", c("input_bg")}), "-foreground", tk::Obj::list({"selected", c("text_title")})});
  tk.call({style, "configure", "TEntry", "-fieldbackground", c("input_bg"), "-foreground", c("input_fg"),
           "-selectbackground", c("btn_accent_bg"), "-selectforeground", "#FFFFFF", "-insertcolor", c("input_fg")});
  // The message text in the interface font at its body size (Tk's own choice is the large bold
  // caption font); the classic widgets inside the choosers (the folder list, the folder menu)
  // through the option database, as Tk's dialog scripts read them there.
  for (const auto& [pattern, value] : std::vector<std::pair<const char*, std::string>>{
           {"*Dialog.msg.font", "TkDefaultFont"},
           {"*Dialog.dtl.font", "TkDefaultFont"},
           {"*TkChooseDir*Canvas.foreground", c("input_fg")},
           {"*TkFDialog*Canvas.foreground", c("input_fg")},
           {"*TkChooseDir*Menu.background", c("input_bg")},
           {"*TkChooseDir*Menu.foreground", c("input_fg")},
           {"*TkChooseDir*Menu.activeBackground", c("btn_accent_bg")},
           {"*TkChooseDir*Menu.activeForeground", "#FFFFFF"},
           {"*TkFDialog*Menu.background", c("input_bg")},
           {"*TkFDialog*Menu.foreground", c("input_fg")},
           {"*TkFDialog*Menu.activeBackground", c("btn_accent_bg")},
           {"*TkFDialog*Menu.activeForeground", "#FFFFFF"}}) {
    tk.call({"option", "add", pattern, value});
  }
  // The choosers' file list is a canvas that Tk's script paints white: it takes the input colour
  // each time a chooser is shown.
  const std::string list_bg = c("input_bg");
  // The command runs long after this function returns, so it holds its own copy of the colour; the
  // interpreter is held by reference and must outlive it.
  const std::string recolour = tk.create_command(
      [&tk, list_bg](const tk::Args& a) {
        // a[0] is the command's own name and a[1] the window path that the binding appends.
        if (a.size() < 2) return std::string();
        // Walks the window and all its descendants with an explicit stack: each path taken off is
        // handled, then its children are pushed.
        std::vector<std::string> todo{a[1]};
        while (!todo.empty()) {
          const std::string w = todo.back();
          todo.pop_back();
          // Asking for the class or children of a window that is gone would be a Tcl error, so
          // such a path is skipped.
          if (tk.eval("winfo", "exists", w) != "1") continue;
          // Only canvases are touched; themed widgets have no -background option and would raise
          // an error.
          if (tk.eval("winfo", "class", w) == "Canvas") tk(w, "configure", "-background", list_bg);
          for (const tk::Obj& child : tk.call({"winfo", "children", w}).as_list()) todo.push_back(child.str());
        }
        return std::string();
      },
      "::kx_themed_chooser");
  // The class binding fires for the chooser's top-level window, not for the widgets inside it,
  // hence the walk. Without a leading "+" the script replaces the previous one, so repeated calls
  // leave a single binding.
  for (const char* cls : {"TkChooseDir", "TkFDialog"}) tk.call({"bind", cls, "<Map>", recolour + " %W"});
}

}  // namespace kestrix
