// The header bar: the brand (logo, subtitle and version, or one title line) on the left, the
// theme and language pickers and the manual and update buttons on the right.

#include "kestrix/app_info.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/constants_i18n/palettes.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

std::string header_full_title() {
  return std::string(APP_NAME) + " " + PRODUCT_SUBTITLE + " " + std::string(APP_VERSION);
}

// Supplies a resolver that yields an empty path when the environment has none, because calling an
// empty `std::function` would throw. The result is left in `w.logo`, where `build_header` reads
// it.
void load_and_render_header_logo(LayoutEnv& env, MainWindowWidgets& w, const std::string& bg_hex) {
  static const std::function<std::string(const std::string&)> no_resources = [](const std::string&) {
    return std::string();
  };
  load_and_render_header_logo(env.tk, w.logo, w.lbl_app_logo, bg_hex,
                              env.resource_path ? env.resource_path : no_resources);
}

namespace {

// The header's gap between the brand and the controls when both share one row.
constexpr int HEADER_ROW_GAP = 8;

// Brand and controls share one row while the header is wide enough for both; in a narrower header
// (a longer language on a laptop screen, a window manager's frame) the controls go under the brand,
// at the right edge, so that every text of both shows whole.
void arrange_header(tk::Interp& tk, const std::string& header, const std::string& brand, const std::string& ctrls) {
  auto n = [&](const char* what, const std::string& path) { return tk.call({"winfo", what, path}).as_int(); };
  // The event can arrive while the window is being torn down, when the header no longer exists.
  if (tk.eval("winfo", "exists", header) != "1") return;
  const long long width = n("width", header);
  // Tk reports a width of 1 for a window that has not been laid out yet; deciding on that would
  // always stack the two parts.
  if (width <= 1) return;
  // The padding may be given in any Tk screen unit, so Tk converts it to pixels; it is doubled for
  // the left and right side. The 18 set in `build_header` gives 36.
  const long long padding = 2 * tk.call({"winfo", "pixels", header, tk.call({header, "cget", "-padx"})}).as_int();
  // Compares requested widths, not current ones, since a squeezed part would report less than it
  // needs. With a brand of 400 and controls of 550 the limit is 400 + 550 + 36 + 8 = 994: a header
  // of 1000 keeps one row, one of 990 stacks them.
  const bool one_row = width >= n("reqwidth", brand) + n("reqwidth", ctrls) + padding + HEADER_ROW_GAP;
  // The packer itself remembers the present arrangement, so no separate flag can drift away from
  // what is shown.
  const bool shown_in_one_row = tk.call({"dict", "get", tk.call({"pack", "info", ctrls}), "-side"}).str() == "right";
  // Repacking changes sizes and so triggers the same events again; stopping when nothing has to
  // change ends that chain.
  if (one_row == shown_in_one_row) return;
  if (one_row) {
    tk("pack", "configure", brand, "-side", "left", "-anchor", "center");
    // Sets the vertical padding back to 0, undoing the 4 pixels the stacked arrangement puts above
    // the controls.
    tk("pack", "configure", ctrls, "-side", "right", "-anchor", "center", "-pady", 0);
  } else {
    tk("pack", "configure", brand, "-side", "top", "-anchor", "w");
    tk("pack", "configure", ctrls, "-side", "top", "-anchor", "e", "-pady", pad(4, 0));
  }
}

}  // namespace

void build_header(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");
  const std::string text_title = env.color("text_title");

  w.header = child(env.root, "header");
  tk("frame", w.header, "-bg", card_bg, "-padx", 18, "-pady", 6, "-bd", 0);
  tk("pack", w.header, "-side", "top", "-fill", "x");

  // Forgets what an earlier build left, so that a rebuild decodes the logo again and no optional
  // widget keeps the path of one that this build may not create.
  w.logo = HeaderLogoState{};
  w.brand_sep.clear();
  w.lbl_brand_sub.clear();

  w.brand_box = layout::frame(env, child(w.header, "brand_box"), card_bg);
  tk("pack", w.brand_box, "-side", "left");
  w.lbl_app_logo = child(w.brand_box, "lbl_app_logo");
  tk("label", w.lbl_app_logo, "-bg", card_bg, "-bd", 0);

  // Must come after the label is created, since the picture is configured into it, and before the
  // branch below, which depends on whether a logo was loaded. Without a logo the label exists but
  // is never packed.
  load_and_render_header_logo(env, w, card_bg);

  w.version_pill.clear();
  // One label serves both forms of the brand: beside a logo it shows only the version, and without
  // one the whole title line.
  w.lbl_app_title = child(w.brand_box, "lbl_app_title");
  if (w.logo._has_header_logo) {
    tk("pack", w.lbl_app_logo, "-side", "left", "-padx", pad(0, 12));
    w.brand_sep = child(w.brand_box, "brand_sep");
    tk("frame", w.brand_sep, "-width", 1, "-height", 38, "-bg", env.color("card_border"));
    tk("pack", "propagate", w.brand_sep, 0);
    tk("pack", w.brand_sep, "-side", "left", "-padx", pad(0, 12), "-pady", 4);
    w.lbl_brand_sub = child(w.brand_box, "lbl_brand_sub");
    tk("label", w.lbl_brand_sub, "-text", PRODUCT_SUBTITLE, "-font", ui_font(18, true).to_obj(), "-fg", text_title,
       "-bg", card_bg);
    tk("pack", w.lbl_brand_sub, "-side", "left", "-padx", pad(0, 8));
    tk("label", w.lbl_app_title, "-text", APP_VERSION, "-font", ui_font(13, true).to_obj(), "-fg", text_title,
       "-bg", card_bg);
    tk("pack", w.lbl_app_title, "-side", "left", "-pady", pad(4, 0));
  } else {
    tk("label", w.lbl_app_title, "-text", header_full_title(), "-font", ui_font(16, true).to_obj(), "-fg",
       text_title, "-bg", card_bg);
    tk("pack", w.lbl_app_title, "-side", "left");
  }

  w.top_ctrls = layout::frame(env, child(w.header, "top_ctrls"), card_bg);
  // Starts in the one-row form that `arrange_header` recognises by the side "right". The brand is
  // packed before the controls, and that order puts it on top when both are stacked.
  tk("pack", w.top_ctrls, "-side", "right");

  auto caption = [&](const char* name, const char* key) {
    const std::string path = child(w.top_ctrls, name);
    tk("label", path, "-text", env.text(key), "-font", ui_font(9, true).to_obj(), "-fg", env.color("text_body"),
       "-bg", card_bg);
    tk("pack", path, "-side", "left", "-padx", pad(0, 4));
    return path;
  };
  auto picker = [&](const char* name, const std::vector<tk::Obj>& values, int width, const std::string& current,
                    const std::function<void()>& handler) {
    const std::string path = child(w.top_ctrls, name);
    // Read-only keeps the user to the listed values, while the `set` below still works from code
    // and does not raise the selection event, so filling in the current value does not run the
    // handler.
    tk("ttk::combobox", path, "-values", tk::Obj::list(values), "-width", width, "-state", "readonly");
    tk(path, "set", current);
    layout::bind_action(tk, path, "<<ComboboxSelected>>", handler);
    tk("pack", path, "-side", "left", "-padx", pad(0, 10));
    return path;
  };

  std::vector<tk::Obj> themes;
  for (const auto& theme : PALETTES) themes.emplace_back(theme.name);
  std::vector<tk::Obj> languages(env.language_names.begin(), env.language_names.end());

  w.lbl_theme_title = caption("lbl_theme_title", "theme_lbl");
  w.combo_theme = picker("combo_theme", themes, 10, env.current_theme, env.calls._change_theme);
  w.lbl_lang_title = caption("lbl_lang_title", "lang_lbl");
  w.combo_lang = picker("combo_lang", languages, 18, env.current_lang, env.calls._change_language);

  auto top_button = [&](const char* name, const char* key, const std::function<void()>& command) {
    // Starts from the shared primary style and overrides only the measures that make the button
    // fit the header bar.
    RoundedButton::Args a = layout::primary_button_args(env, name, key, command, card_bg);
    a.height = 28;
    a.radius = 9;
    a.padx = 10;
    auto b = std::make_shared<RoundedButton>(tk, w.top_ctrls, std::move(a));
    tk("pack", b->path(), "-side", "left", "-padx", 3);
    return b;
  };
  w.btn_manual = top_button("btn_manual", "manual_btn", env.calls._open_manual);
  w.btn_updates = top_button("btn_updates", "updates_btn", env.calls._open_update_checker);

  // Again whenever the header's width or the controls' texts change.
  const std::string arrange = tk.create_command(
      [&tk, header = w.header, brand = w.brand_box, ctrls = w.top_ctrls](const tk::Args&) {
        // A widget may vanish between the existence check and a later query. The Tcl error is
        // dropped here because the layout no longer matters then.
        try {
          arrange_header(tk, header, brand, ctrls);
        } catch (const tk::TclError&) {
        }
        return std::string();
      });
  // The leading "+" adds the script to the bindings already present instead of replacing them. The
  // header reports a new window width, the other two a change in the space their own contents
  // take, such as after a language switch.
  tk("bind", w.header, "<Configure>", "+" + arrange);
  tk("bind", w.top_ctrls, "<Configure>", "+" + arrange);
  tk("bind", w.brand_box, "<Configure>", "+" + arrange);
}

}  // namespace kestrix
