// The curator window's controls: top bar (header, view selector, facet filters), the grid area
// and the bottom bar (selection, inspection, time shift and the corrective actions).

#include <unistd.h>

#include <exception>
#include <string>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_geometry.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/least_size.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

namespace {

tk::Obj font(const char* family, int size, const char* style = nullptr) {
  return FontDesc(family, size, style ? std::vector<std::string>{style} : std::vector<std::string>{}).to_obj();
}

// The labels' and the buttons' fonts.
tk::Obj label_font() { return font("Segoe UI", 9, "bold"); }
tk::Obj button_font() { return font("Segoe UI", 8, "bold"); }

tk::Obj pad(int a, int b) { return tk::Obj::list({a, b}); }

// Word `i` of an event's arguments as a number; 0 when it is missing or not a number.
int int_arg(const tk::Args& a, std::size_t i) {
  try {
    return i < a.size() ? std::stoi(a[i]) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

tk::Obj list_of(const std::vector<std::string>& items) {
  std::vector<tk::Obj> objs;
  objs.reserve(items.size());
  for (const auto& s : items) objs.emplace_back(s);
  return tk::Obj::list(objs);
}

}  // namespace

void DocumentCuratorModal::bind_key(const char* sequence, std::function<std::string()> handler) {
  const std::string cmd = command_args([handler = std::move(handler)](const tk::Args&) { return handler(); });
  // The handler's "break" ends the event (Tcl's break), so no later binding sees the key.
  tk_("bind", path_, sequence, "if {[" + cmd + "] eq \"break\"} break");
}

void DocumentCuratorModal::_build_ui(const std::string& initial_source) {
  build_top_bar(initial_source);
  build_grid_area();
  build_bottom_bar();
  bind_window_keys();
  bind_filters();
  bind_canvas();
  tk::apply_classic_looks(tk_, path_, tk::classic_looks_of(*t_cfg));
  // The least size shows the bars whole in the window's language, with some of the grid between.
  tk::keep_least_size(tk_, path_, {path_ + ".top", path_ + ".bottom", btm_actions_}, {path_ + ".body"},
                      {CURATOR_GRID_MIN_W, CURATOR_GRID_MIN_H}, CURATOR_WRAP_MIN_W, {CURATOR_MIN_W, CURATOR_MIN_H});
}

std::string DocumentCuratorModal::colour(const char* key) const { return std::string(t_cfg->at(key)); }

std::string DocumentCuratorModal::var_name(const char* suffix) const { return "::kx::" + path_.substr(1) + suffix; }

void DocumentCuratorModal::make_button(const std::string& w, const std::string& label, const std::string& bg,
                                       const std::string& fg, const tk::Obj& f, int px, int py,
                                       std::function<void()> fn) {
  tk_("button", w, "-text", label, "-bg", bg, "-fg", fg, "-font", f, "-relief", "raised", "-bd", 2, "-cursor", "hand2",
      "-padx", px, "-pady", py, "-command", command(std::move(fn)));
}

// The header, the view selector and the facet filters.
void DocumentCuratorModal::build_top_bar(const std::string& initial_source) {
  const std::string top_bar = path_ + ".top";
  tk_("frame", top_bar, "-bg", colour("card_bg"), "-padx", 16, "-pady", 10, "-bd", 1, "-relief", "groove");
  tk_("pack", top_bar, "-fill", "x");
  build_title_row(top_bar);
  build_view_row(top_bar, initial_source);
  build_facet_row(top_bar);
}

// The title, the counter and the full-screen button.
void DocumentCuratorModal::build_title_row(const std::string& top_bar) {
  const std::string row1 = top_bar + ".row1";
  tk_("frame", row1, "-bg", colour("card_bg"));
  tk_("pack", row1, "-fill", "x");
  // The button and the counter are packed first and the title wraps in what is left, so that a
  // long title never runs into the counter.
  btn_fullscreen = row1 + ".fullscreen";
  make_button(btn_fullscreen, text("cur_btn_fullscreen"), colour("btn_primary_bg"), colour("btn_primary_fg"),
              button_font(), 10, 2, [this] { _toggle_fullscreen(); });
  tk_("pack", btn_fullscreen, "-side", "right", "-padx", pad(10, 0));
  lbl_count = row1 + ".count";
  tk_("label", lbl_count, "-text", t_drawn(lang, "cur_count_fmt", {{"total", 0}, {"sel", 0}}), "-bg",
      colour("card_bg"), "-fg", colour("text_title"), "-font", label_font());
  tk_("pack", lbl_count, "-side", "right", "-padx", pad(10, 0));
  lbl_hdr_title = row1 + ".title";
  tk_("label", lbl_hdr_title, "-text", text("cur_hdr_title"), "-bg", colour("card_bg"), "-fg", colour("btn_accent_bg"),
      "-font", font("Segoe UI", 10, "bold"), "-anchor", "w", "-justify", "left");
  tk_("pack", lbl_hdr_title, "-side", "left", "-fill", "x", "-expand", 1);
  tk::wrap_to_container(tk_, lbl_hdr_title, lbl_hdr_title, tk::label_margins(tk_, lbl_hdr_title));
  tk::set_wrapped_text(tk_, lbl_hdr_title, text("cur_hdr_title"));
}

// The view chooser, on the view `initial_source` names, and the double-click hint.
void DocumentCuratorModal::build_view_row(const std::string& top_bar, const std::string& initial_source) {
  const std::string row2 = top_bar + ".row2";
  tk_("frame", row2, "-bg", colour("card_bg"));
  tk_("pack", row2, "-fill", "x", "-pady", pad(6, 0));
  tk_("label", row2 + ".filter_lbl", "-text", text("cur_filter_lbl"), "-bg", colour("card_bg"), "-fg",
      colour("text_body"), "-font", label_font());
  tk_("pack", row2 + ".filter_lbl", "-side", "left", "-padx", pad(0, 6));
  combo_session = row2 + ".session";
  std::vector<std::string> labels;
  for (const auto& [label, value] : sessions_map) labels.push_back(label);
  tk_("ttk::combobox", combo_session, "-values", list_of(labels), "-state", "readonly", "-width", 56);
  if (!labels.empty()) {
    tk_(combo_session, "current", static_cast<long long>(curator_first_view_index(sessions_map, initial_source, [] {
          char buf[4096];
          return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
        }())));
  }
  tk_("pack", combo_session, "-side", "left", "-padx", pad(0, 10));
  // The hint takes what the view list leaves and wraps there instead of being cut.
  tk_("label", row2 + ".hint", "-text", text("cur_hint_dblclick"), "-bg", colour("card_bg"), "-fg", colour("text_body"),
      "-font", font("Segoe UI", 8, "italic"), "-anchor", "e", "-justify", "right");
  tk_("pack", row2 + ".hint", "-side", "right", "-fill", "x", "-expand", 1);
  tk::wrap_to_container(tk_, row2 + ".hint", row2 + ".hint", tk::label_margins(tk_, row2 + ".hint"));
  tk::set_wrapped_text(tk_, row2 + ".hint", text("cur_hint_dblclick"));
}

// The media type, year, place and camera filters (from the catalog's facets) and the search.
void DocumentCuratorModal::build_facet_row(const std::string& top_bar) {
  const std::string row3 = top_bar + ".row3";
  tk_("frame", row3, "-bg", colour("card_bg"));
  tk_("pack", row3, "-fill", "x", "-pady", pad(6, 0));
  _facet_type_map = {{text("cur_facet_type_all"), ""},
                     {text("cur_facet_type_img"), "image"},
                     {text("cur_facet_type_vid"), "video"},
                     {text("cur_facet_type_aud"), "audio"}};
  std::vector<std::string> type_opts;
  for (const auto& [label, code] : _facet_type_map) type_opts.push_back(label);
  auto facet_list = [&](const char* all_key, const char* facet) {
    std::vector<std::string> opts{text(all_key)};
    if (auto it = _catalog_facets.find(facet); it != _catalog_facets.end()) {
      opts.insert(opts.end(), it->second.begin(), it->second.end());
    }
    return opts;
  };
  auto facet_combo = [&](std::string& attr, const char* name, const std::vector<std::string>& values, int width) {
    attr = row3 + "." + name;
    tk_("ttk::combobox", attr, "-values", list_of(values), "-state", "readonly", "-width", width);
    tk_(attr, "current", 0);
    tk_("pack", attr, "-side", "left", "-padx", pad(0, 6));
  };
  facet_combo(combo_facet_type, "type", type_opts, 13);
  facet_combo(combo_facet_year, "year", facet_list("cur_facet_year_all", "years"), 12);
  facet_combo(combo_facet_loc, "loc", facet_list("cur_facet_loc_all", "locations"), 22);
  facet_combo(combo_facet_cam, "cam", facet_list("cur_facet_cam_all", "cameras"), 18);
  var_facet_search = var_name("_facet_search");
  tk_.set_var(var_facet_search, "");
  ent_facet_search = row3 + ".search";
  tk_("entry", ent_facet_search, "-textvariable", var_facet_search, "-bg", colour("input_bg"), "-fg",
      colour("input_fg"), "-insertbackground", colour("input_fg"), "-font", font("Segoe UI", 8), "-bd", 1, "-relief",
      "solid", "-width", 22);
  tk_("pack", ent_facet_search, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 2);
}

// The canvas of the cards: the scrollbar is packed before the canvas so that it keeps its width.
void DocumentCuratorModal::build_grid_area() {
  const std::string body = path_ + ".body";
  tk_("frame", body, "-bg", color_bg);
  tk_("pack", body, "-fill", "both", "-expand", 1, "-padx", 16, "-pady", 6);
  canvas = body + ".canvas";
  scrollbar = body + ".scroll";
  const std::string on_scroll = command_args([this](const tk::Args& a) {
    _on_scroll(std::vector<std::string>(a.begin() + 1, a.end()));
    return std::string();
  });
  tk_("canvas", canvas, "-bg", colour("input_bg"), "-highlightthickness", 1, "-highlightbackground",
      colour("card_border"), "-yscrollcommand", on_scroll);
  tk_("ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", canvas + " yview");
  tk_("pack", scrollbar, "-side", "right", "-fill", "y");
  tk_("pack", canvas, "-side", "left", "-fill", "both", "-expand", 1);
}

// The selection and inspection buttons, the time shift and the corrective actions.
void DocumentCuratorModal::build_bottom_bar() {
  const std::string btm_bar = path_ + ".bottom";
  tk_("frame", btm_bar, "-bg", colour("card_bg"), "-padx", 16, "-pady", 10, "-bd", 1, "-relief", "groove");
  // Below the grid area, but packed before it: when the window is short, the grid gives up its
  // height and the bar keeps every row of its buttons.
  tk_("pack", btm_bar, "-side", "bottom", "-fill", "x", "-before", path_ + ".body");
  make_button(btm_bar + ".sel_all", text("cur_btn_sel_all"), colour("btn_primary_bg"), colour("btn_primary_fg"),
              button_font(), 10, 4, [this] { _select_all(); });
  tk_("pack", btm_bar + ".sel_all", "-side", "left", "-padx", pad(0, 6));
  make_button(btm_bar + ".clr_sel", text("cur_btn_clr_sel"), colour("btn_primary_bg"), colour("btn_primary_fg"),
              button_font(), 10, 4, [this] { _clear_selection(); });
  tk_("pack", btm_bar + ".clr_sel", "-side", "left", "-padx", pad(0, 6));
  btn_inspect = btm_bar + ".inspect";
  make_button(btn_inspect, text("cur_btn_inspect"), colour("btn_accent_bg"), "#FFFFFF", button_font(), 10, 4,
              [this] { _inspect_current_item(); });
  tk_("pack", btn_inspect, "-side", "left", "-padx", pad(0, 10));
  build_time_shift(btm_bar);
  build_corrective_actions(btm_bar);
}

// The hour offset, its button and the EXIF choice.
void DocumentCuratorModal::build_time_shift(const std::string& btm_bar) {
  var_shift_hours = var_name("_shift_hours");
  spin_shift_hours = btm_bar + ".shift_hours";
  // The range goes first: a spin box moves a value outside its range to the range's start, so
  // the offset is set once the range is in place.
  tk_("spinbox", spin_shift_hours, "-from", -720, "-to", 720, "-increment", 1, "-width", 5, "-relief", "solid", "-bd",
      1, "-bg", colour("input_bg"), "-fg", colour("input_fg"), "-buttonbackground", colour("btn_primary_bg"), "-font",
      font("Consolas", 9, "bold"));
  tk_.set_var(var_shift_hours, "-3");
  tk_(spin_shift_hours, "configure", "-textvariable", var_shift_hours);
  tk_("pack", spin_shift_hours, "-side", "left", "-padx", pad(0, 4), "-ipady", 2);
  btn_shift_time = btm_bar + ".shift_time";
  make_button(btn_shift_time, text("cur_btn_shift_time"), colour("btn_accent_bg"), "#FFFFFF", button_font(), 10, 4,
              [this] { _execute_batch_time_shift(); });
  tk_("pack", btn_shift_time, "-side", "left");
  var_write_exif_shift = var_name("_write_exif");
  tk_.set_var(var_write_exif_shift, 0);
  chk_write_exif_shift = btm_bar + ".write_exif";
  tk_("checkbutton", chk_write_exif_shift, "-text", text("cur_chk_write_exif"), "-variable", var_write_exif_shift,
      "-bg", colour("card_bg"), "-fg", colour("text_title"), "-selectcolor", colour("input_bg"), "-activebackground",
      colour("card_bg"), "-activeforeground", colour("text_title"), "-font", button_font());
  tk_("pack", chk_write_exif_shift, "-side", "left", "-padx", pad(8, 0));
}

// Close, restore and the three moves out of the library (packed later, by view).
void DocumentCuratorModal::build_corrective_actions(const std::string& btm_bar) {
  // The corrective actions take a second row of the bar, right-aligned: with the interface
  // fonts' installed stand-ins the bar's controls are far wider than one row of the window's
  // opening width, and pack would shrink the last packed buttons to nothing. The buttons stay
  // children of the bar; the row is only their packing frame.
  btm_actions_ = btm_bar + ".actions";
  tk_("frame", btm_actions_, "-bg", colour("card_bg"));
  tk_("pack", btm_actions_, "-side", "bottom", "-fill", "x", "-pady", pad(6, 0), "-before", btm_bar + ".sel_all");
  const std::string close_btn = btm_bar + ".close";
  make_button(close_btn, text("cur_btn_close"), colour("btn_primary_bg"), colour("btn_primary_fg"),
              font("Segoe UI", 9), 14, 5, [this] { _close_cleanly(); });
  tk_("pack", close_btn, "-in", btm_actions_, "-side", "right", "-padx", pad(8, 0));
  btn_restore = btm_bar + ".restore";
  make_button(btn_restore, text("cur_btn_restore"), colour("success"), "#FFFFFF", label_font(), 16, 5,
              [this] { _execute_smart_restore(); });
  tk_("pack", btn_restore, "-in", btm_actions_, "-side", "right");
  btn_to_hygiene = btm_bar + ".to_hygiene";
  make_button(btn_to_hygiene, text("cur_btn_to_hygiene"), colour("btn_danger_bg"), "#FFFFFF", button_font(), 10, 5,
              [this] { _execute_isolate_from_library("hygiene"); });
  btn_to_lowres = btm_bar + ".to_lowres";
  make_button(btn_to_lowres, text("cur_btn_to_lowres"), colour("warning"), "#090A0F", button_font(), 10, 5,
              [this] { _execute_isolate_from_library("low_res"); });
  btn_to_docs = btm_bar + ".to_docs";
  make_button(btn_to_docs, text("cur_btn_to_docs"), colour("btn_accent_bg"), "#FFFFFF", button_font(), 10, 5,
              [this] { _execute_isolate_from_library("docs"); });
  // Tab goes through the row as it reads: Close, at the right edge, comes last.
  tk_("raise", close_btn);
}

// The window's keys: select all, full screen, space, Escape and Return.
void DocumentCuratorModal::bind_window_keys() {
  bind_key("<Control-a>", [this] { return _on_cur_key_select_all(); });
  bind_key("<Control-A>", [this] { return _on_cur_key_select_all(); });
  tk_("bind", path_, "<F11>", command([this] { _toggle_fullscreen(); }));
  bind_key("<space>", [this] { return _on_cur_key_space(); });
  bind_key("<Escape>", [this] { return _on_cur_key_escape(); });
  bind_key("<Return>", [this] { return _on_cur_key_return(); });
}

// A chosen view or facet reloads the list at once; typing in the search, after a pause.
void DocumentCuratorModal::bind_filters() {
  const std::string reload = command([this] { _load_files_from_filter(); });
  for (const std::string* w : {&combo_session, &combo_facet_type, &combo_facet_year, &combo_facet_loc, &combo_facet_cam}) {
    tk_("bind", *w, "<<ComboboxSelected>>", reload);
  }
  tk_("bind", ent_facet_search, "<KeyRelease>", command([this] { _schedule_facet_reload(); }));
}

// The canvas's wheel scrolling and the hover card.
void DocumentCuratorModal::bind_canvas() {
  const std::string wheel = command_args([this](const tk::Args& a) {
    _on_mousewheel(int_arg(a, 1));
    return std::string();
  });
  tk_("bind", canvas, "<MouseWheel>", wheel + " %D");
  tk_("bind", canvas, "<Button-4>", command([this] { _on_mousewheel_step(-3); }));
  tk_("bind", canvas, "<Button-5>", command([this] { _on_mousewheel_step(3); }));
  const std::string motion = command_args([this](const tk::Args& a) {
    _on_canvas_hover_motion(int_arg(a, 1), int_arg(a, 2), int_arg(a, 3), int_arg(a, 4));
    return std::string();
  });
  tk_("bind", canvas, "<Motion>", motion + " %x %y %X %Y");
  tk_("bind", canvas, "<Leave>", command([this] { _hide_card_tooltip(); }));
}

}  // namespace kestrix
