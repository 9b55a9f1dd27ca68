/*
 * Builds a Tk window for finding duplicate files and drives its runs and rollbacks. Construction
 * makes the Tcl variables and events first, then the widgets, then the colours. A run freezes the
 * controls into options on the interface thread and hands them to a registry thread; log lines,
 * progress and the result come back through the post service, holding a weak pointer so that a
 * window already gone is skipped. One running flag bars a second run or rollback, and the cancel
 * and pause events are shared with the worker.
 */
#include "kestrix/dedup_tool/dedup_window/dedup_window.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_result_views.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window_tables.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/window_placement/window_icons.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix::dedup {

namespace {

// Builds a Tk font as a list of family, size and an optional "bold". As a list element, a family
// with a space such as "Segoe UI" stays one word for Tcl.
tk::Obj font(std::string_view family, int size, bool bold = false) {
  std::vector<tk::Obj> f{tk::Obj(std::string(map_font_family(family))), tk::Obj(size)};
  if (bold) f.emplace_back("bold");
  return tk::Obj::list(f);
}

// A two-sided padding for pack and grid: pair(0, 8) with -pady leaves nothing above the widget and
// 8 pixels below it.
tk::Obj pair(int a, int b) { return tk::Obj::list({a, b}); }

// Follows symbolic links, so a link whose target is gone counts as absent, while a directory
// counts as present. An empty path answers false without asking the system.
bool exists_at(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(win_extended_path(path).c_str(), &st) == 0;
}

tk::Obj list_of(const std::vector<std::string>& items) {
  std::vector<tk::Obj> objs;
  for (const std::string& s : items) objs.emplace_back(s);
  return tk::Obj::list(objs);
}

}  // namespace

// Creates the window in two steps. The object must already be owned by a shared pointer when
// construct() runs, because the Tk callbacks made there copy weak_self_. The strong reference is
// handed to window_, and the caller gets a weak one that has to be locked before use.
std::weak_ptr<KestrixDedupModal> KestrixDedupModal::open(tk::Interp& tk, const std::string& parent,
                                                         const std::string& initial_theme, const std::string& lang,
                                                         DedupWindowServices services) {
  tk.require_interface_thread();
  // These three are used later without further null tests. The engine, rollback, glyph and opener
  // services may be left out, since each has a fallback at its place of use.
  if (services.registry == nullptr || !services.post || services.dialogs == nullptr) {
    throw std::invalid_argument("the duplicate finder window needs the thread registry, the post service and the dialogs");
  }
  std::shared_ptr<KestrixDedupModal> w(new KestrixDedupModal(tk, std::move(services)));
  w->weak_self_ = w;
  try {
    w->construct(parent, initial_theme, lang);
  } catch (...) {
    // A half-built window is given up before the exception goes on to the caller; hold() is
    // reached after a complete construction.
    w->window_.abandon();
    throw;
  }
  w->window_.hold(w);
  return w;
}

KestrixDedupModal::KestrixDedupModal(tk::Interp& tk, DedupWindowServices services)
    : tk_(tk), services_(std::move(services)), window_(tk) {
  // The report buttons dereference the opener without a test, so a default is put in here.
  if (services_.opener == nullptr) services_.opener = &external_opener();
}

KestrixDedupModal::~KestrixDedupModal() = default;

bool KestrixDedupModal::winfo_exists() const { return window_.exists(); }

std::string KestrixDedupModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

// Prepares a string with symbols or accents for display, by the glyph service when there is one
// and by drawn_text otherwise.
std::string KestrixDedupModal::text(const std::string& s) const {
  if (services_.glyphs != nullptr) return services_.glyphs->drawable_text(s);
  return drawn_text(s);
}

// The state goes to Tk first, because the painting step reads it back from the widget to choose
// the colours.
void KestrixDedupModal::set_state(const std::string& widget, bool enabled) {
  tk_(widget, "configure", "-state", enabled ? "normal" : "disabled");
  paint_action_state(widget);
}

// Paints an action button from its stored background and foreground pair when enabled, and with
// the card background and muted text when disabled. A widget without an entry in action_looks_ is
// left as it is.
void KestrixDedupModal::paint_action_state(const std::string& widget) {
  const auto look = action_looks_.find(widget);
  if (look == action_looks_.end()) return;
  const DedupPalette* found = find_dedup_palette(var_text(theme_name));
  // A theme name that matches no palette falls back to the first palette, as in _apply_theme.
  const DedupPalette& p = found != nullptr ? *found : dedup_palettes().front();
  if (tk_.eval(widget, "cget", "-state") == "disabled") {
    tk_(widget, "configure", "-bg", p.at("card_bg"), "-fg", look->second.second, "-disabledforeground",
        p.at("text_muted"));
  } else {
    tk_(widget, "configure", "-bg", look->second.first, "-fg", look->second.second);
  }
}

std::string KestrixDedupModal::var_text(const std::string& var) const { return tk_.get_var(var); }

// Reads a Tcl variable as a switch: empty text, "0" and lower-case "false" are off, and other text
// is on. The check buttons write 1 and 0.
bool KestrixDedupModal::var_flag(const std::string& var) const {
  const std::string v = tk_.get_var(var);
  return !(v.empty() || v == "0" || v == "false");
}

std::string KestrixDedupModal::_dt(const std::string& key, const I18nArgs& kwargs) const {
  return t_text(_lang.empty() ? "English" : _lang, key, kwargs);
}

// Sets up the window in a fixed order: the language before the first translated text, the Tcl
// variables before the widgets that name them, and the theme after the widgets it colours. Icon,
// placement and window manager steps are optional and may fail without ending the construction.
void KestrixDedupModal::construct(const std::string& parent, const std::string& initial_theme, const std::string& lang) {
  // An empty parent stands for the Tk root ".", which the placement and transient calls below need
  // as a real path.
  const std::string parent_path = parent.empty() ? "." : parent;
  path_ = window_.create(parent, ".kx_dedup");

  // State.
  _lang = lang.empty() ? "English" : lang;
  tk_("wm", "title", path_, text(_dt("dedup_title") + " \u2014 " + std::string(APP_VERSION)));
  tk_("wm", "geometry", path_, "1120x820");
  tk_("wm", "minsize", path_, 920, 680);
  // The variables are global in Tcl, so the last part of the window's path goes into their names.
  // A path ending in ".kx_dedup" gives "::kx_dedup_kx_dedup_var_dst" for the destination.
  const std::string prefix = "::kx_dedup_" + path_.substr(path_.rfind('.') + 1) + "_";
  auto make_var = [&](const char* name, const tk::Obj& value) {
    std::string v = prefix + name;
    tk_.set_var(v, value);
    return v;
  };
  theme_name = make_var("theme_name", tk::Obj(dedup_theme_from_main(initial_theme)));
  sources = DedupSourceList();
  var_dst = make_var("var_dst", tk::Obj(""));
  // The first entry of each filter table is the default, so the order of those tables decides what
  // a new window shows.
  var_category = make_var("var_category", tk::Obj(CATEGORY_EXTS.front().first));
  var_min_size = make_var("var_min_size", tk::Obj(MIN_SIZE_OPTIONS.front().first));
  // A new window starts as a simulation; files are moved for real after the user clears this and
  // confirms.
  var_dry_run = make_var("var_dry_run", tk::Obj(1));
  var_protect_sw = make_var("var_protect_sw", tk::Obj(1));
  var_variants = make_var("var_variants", tk::Obj(1));
  var_clean_empty = make_var("var_clean_empty", tk::Obj(1));
  var_remove_junk = make_var("var_remove_junk", tk::Obj(1));
  var_isolate_temp = make_var("var_isolate_temp", tk::Obj(1));
  var_prefer_newest = make_var("var_prefer_newest", tk::Obj(0));
  // Both events are shared pointers because the worker's options hold them too, and a worker may
  // outlive this window.
  _cancel_event = std::make_shared<platform::Event>();
  _pause_event = std::make_shared<platform::Event>();
  // The sense is "may go on": set means running and clear means paused. It therefore starts set,
  // and cancelling sets it again to wake a paused engine.
  _pause_event->set();
  _running = false;

  // The icon is decoration, so a failure is noted at debug level and the window opens without it.
  try {
    apply_window_icon(tk_, path_, false);
  } catch (const std::exception& e) {
    get_app_logger()->debug("Dedup window icon skipped: {}", e.what());
  }
  _build_ui();
  _apply_theme();

  // A successful call replaces the 1120x820 size given above with a centred 1120x780 one; on
  // failure the earlier size stays.
  try {
    tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, parent_path), 1120, 780));
  } catch (const std::exception& e) {
    get_app_logger()->debug("Dedup modal geometry fallback: {}", e.what());
  }
  // A Tcl error in this block skips its remaining steps and leaves the window open.
  try {
    const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
    // Taking over the close button replaces Tk's plain destroy, so that a run is told to cancel
    // before the window goes.
    tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", command([weak] {
          if (auto self = weak.lock()) self->_on_modal_close();
        }));
    // The window is tied to its parent if that parent is itself a toplevel. For a frame ".a.f",
    // winfo toplevel answers ".a", the paths differ and the tie is skipped.
    if (tk_.eval("winfo", "toplevel", parent_path) == parent_path) tk_("wm", "transient", path_, parent_path);
    tk_("raise", path_);
    tk_("focus", "-force", path_);
  } catch (const tk::TclError&) {
  }
}

// The order of the calls is the layout from top to bottom, since each part packs itself under the
// one before. The notebook comes last and expands, taking the height left over, and its tab frames
// must exist before the three tab builders fill them.
void KestrixDedupModal::_build_ui() {
  main_frame = path_ + ".main_frame";
  tk_("frame", main_frame, "-padx", 14, "-pady", 10);
  tk_("pack", main_frame, "-fill", "both", "-expand", 1);

  build_header();
  build_sources_card();
  build_options_card();
  build_tiles();
  build_actions();
  build_progress();
  build_notebook();
  build_log_tab();
  build_preview_tab();
  build_folders_tab();
}

// Turns a method without arguments into a Tk command. The command holds a weak pointer, so it
// neither keeps the window alive nor calls into one that is gone.
std::string KestrixDedupModal::on_click(void (KestrixDedupModal::*op)()) {
  const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
  return command([weak, op] {
    if (auto self = weak.lock()) (self.get()->*op)();
  });
}

void KestrixDedupModal::make_label(const std::string& p, const std::string& t, const tk::Obj& f) {
  tk_("label", p, "-text", text(t), "-font", f);
}

void KestrixDedupModal::make_button(const std::string& p, const std::string& t, int width, const std::string& cmd) {
  tk_("button", p, "-text", text(t), "-width", width, "-command", cmd);
  // `width` characters, or what the text needs in the button's own font (wider than average
  // characters with its symbols).
  const tk::Obj f = tk_(p, "cget", "-font");
  // At least 1, since this width is the divisor on the next line.
  const int digit = std::max(1, tk::text_width_px(tk_, f, "0"));
  // The division is rounded up and one spare character added. A text of 130 pixels with digits of
  // 7 gives 136 / 7 = 19, then 20, so a button asked to be 18 wide grows to 20.
  const int needed = (tk::text_width_px(tk_, f, tk_.eval(p, "cget", "-text")) + digit - 1) / digit + 1;
  if (needed > width) tk_(p, "configure", "-width", needed);
}

// The title, the subtitle and the theme chooser.
void KestrixDedupModal::build_header() {
  hdr = main_frame + ".hdr";
  tk_("frame", hdr);
  tk_("pack", hdr, "-fill", "x", "-pady", pair(0, 8));
  lbl_title = hdr + ".lbl_title";
  make_label(lbl_title, _dt("dedup_title") + " " + std::string(APP_VERSION), font("Segoe UI", 15, true));
  tk_("pack", lbl_title, "-side", "left");
  lbl_sub = hdr + ".lbl_sub";
  make_label(lbl_sub, "  \u2022  " + _dt("dedup_subtitle"), font("Segoe UI", 10));
  theme_combo = hdr + ".theme_combo";
  std::vector<std::string> names;
  for (const DedupPalette& p : dedup_palettes()) names.push_back(p.name());
  // The list is read-only and filled with the palettes' own names, so a choice made here is one
  // that find_dedup_palette can look up.
  tk_("ttk::combobox", theme_combo, "-values", list_of(names), "-textvariable", theme_name, "-state", "readonly",
      "-width", 15);
  // The theme picker is packed before the subtitle, so that a long subtitle (a longer language)
  // never squeezes the theme's name; the subtitle wraps in the room left between them.
  tk_("pack", theme_combo, "-side", "right");
  tk_("pack", lbl_sub, "-side", "left", "-pady", pair(3, 0));
  tk_(lbl_sub, "configure", "-justify", "left");
  // Requested widths are used because the widgets have not been laid out on the screen yet. The
  // title, the theme picker and 16 pixels of gap are kept back from the subtitle's wrapping room.
  const int title_w = static_cast<int>(tk_.call({"winfo", "reqwidth", lbl_title}).as_int());
  const int combo_w = static_cast<int>(tk_.call({"winfo", "reqwidth", theme_combo}).as_int());
  tk::wrap_to_container(tk_, lbl_sub, hdr, title_w + combo_w + 16, 120);
  tk::set_wrapped_text(tk_, lbl_sub, tk_.eval(lbl_sub, "cget", "-text"));
  // The combobox has written theme_name by the time this event fires, so _apply_theme reads the
  // new choice.
  tk_("bind", theme_combo, "<<ComboboxSelected>>", on_click(&KestrixDedupModal::_apply_theme));
}

// The sources in priority order with their buttons, and the destination.
void KestrixDedupModal::build_sources_card() {
  // The two move buttons need their own callbacks, since on_click() takes methods without
  // arguments and _move_source needs a direction.
  const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
  card1 = main_frame + ".card1";
  tk_("frame", card1, "-padx", 12, "-pady", 10, "-bd", 1, "-relief", "groove");
  tk_("pack", card1, "-fill", "x", "-pady", pair(0, 8));
  lbl_c1 = card1 + ".lbl_c1";
  make_label(lbl_c1,
             "1. Pastas de Backup (Ordem: #1 Mestre \u2022 Cadeado \U0001F512 = Somente-Leitura / Refer\u00eancia)",
             font("Segoe UI", 10, true));
  tk_("pack", lbl_c1, "-anchor", "w");
  const std::string list_row = card1 + ".list_row";
  tk_("frame", list_row);
  tk_("pack", list_row, "-fill", "x", "-pady", pair(5, 6));
  lst_sources = list_row + ".lst_sources";
  // "browse" permits one selected line, the one the buttons act on. With -exportselection off,
  // selecting text in the destination field does not clear that line.
  tk_("listbox", lst_sources, "-height", 4, "-font", font("Consolas", 9), "-selectmode", "browse", "-exportselection",
      0);
  tk_("pack", lst_sources, "-side", "left", "-fill", "x", "-expand", 1);
  const std::string btn_col = list_row + ".btn_col";
  tk_("frame", btn_col);
  tk_("pack", btn_col, "-side", "right", "-padx", pair(8, 0));
  btn_add_src = btn_col + ".btn_add_src";
  make_button(btn_add_src, "\u2795 Adicionar Pasta", 18, on_click(&KestrixDedupModal::_add_source));
  tk_("pack", btn_add_src, "-pady", 1);
  btn_lock = btn_col + ".btn_lock";
  make_button(btn_lock, "\U0001F512 Travar Refer\u00eancia", 18, on_click(&KestrixDedupModal::_toggle_lock_ref));
  tk_("pack", btn_lock, "-pady", 1);
  const std::string row_mv = btn_col + ".row_mv";
  tk_("frame", row_mv);
  tk_("pack", row_mv, "-pady", 1);
  btn_up = row_mv + ".btn_up";
  // -1 moves the folder towards the top of the list, which raises its priority; the button below
  // passes 1 for the opposite.
  make_button(btn_up, "\u25B2 Subir", 8, command([weak] {
                if (auto self = weak.lock()) self->_move_source(-1);
              }));
  tk_("pack", btn_up, "-side", "left", "-padx", pair(0, 2));
  btn_down = row_mv + ".btn_down";
  make_button(btn_down, "\u25BC Descer", 8, command([weak] {
                if (auto self = weak.lock()) self->_move_source(1);
              }));
  tk_("pack", btn_down, "-side", "left");
  btn_rem_src = btn_col + ".btn_rem_src";
  make_button(btn_rem_src, "\u2716 Remover", 18, on_click(&KestrixDedupModal::_remove_source));
  tk_("pack", btn_rem_src, "-pady", 1);
  const std::string dst_inp = card1 + ".dst_inp";
  tk_("frame", dst_inp);
  tk_("pack", dst_inp, "-fill", "x", "-pady", pair(2, 0));
  lbl_dst = dst_inp + ".lbl_dst";
  make_label(lbl_dst, "Destino:", font("Segoe UI", 9, true));
  tk_("pack", lbl_dst, "-side", "left", "-padx", pair(0, 6));
  ent_dst = dst_inp + ".ent_dst";
  // Typing and the folder chooser both end up in var_dst, and the start check reads that variable,
  // not the widget.
  tk_("entry", ent_dst, "-textvariable", var_dst, "-font", font("Consolas", 9));
  tk_("pack", ent_dst, "-side", "left", "-fill", "x", "-expand", 1);
  btn_dst = dst_inp + ".btn_dst";
  make_button(btn_dst, "\U0001F4C2 Escolher Destino...", 18, on_click(&KestrixDedupModal::_pick_dst));
  tk_("pack", btn_dst, "-side", "right", "-padx", pair(8, 0));
}

// The file type and minimum size filters and the run options.
void KestrixDedupModal::build_options_card() {
  card2 = main_frame + ".card2";
  tk_("frame", card2, "-padx", 12, "-pady", 8, "-bd", 1, "-relief", "groove");
  tk_("pack", card2, "-fill", "x", "-pady", pair(0, 8));
  const std::string flt_row = card2 + ".flt_row";
  tk_("frame", flt_row);
  tk_("pack", flt_row, "-fill", "x", "-pady", pair(0, 6));
  lbl_cat = flt_row + ".lbl_cat";
  make_label(lbl_cat, "Tipo de Arquivo:", font("Segoe UI", 9, true));
  tk_("pack", lbl_cat, "-side", "left");
  cmb_cat = flt_row + ".cmb_cat";
  std::vector<std::string> cats;
  // The visible names are the keys of the filter tables, and dedup_run_options looks up the chosen
  // text as it stands. Changing a label here without its table would make the filter fall back to
  // its default.
  for (const auto& [k, v] : CATEGORY_EXTS) cats.push_back(k);
  tk_("ttk::combobox", cmb_cat, "-values", list_of(cats), "-textvariable", var_category, "-state", "readonly", "-width",
      34);
  tk_("pack", cmb_cat, "-side", "left", "-padx", pair(6, 18));
  lbl_msz = flt_row + ".lbl_msz";
  make_label(lbl_msz, "Tamanho M\u00ednimo:", font("Segoe UI", 9, true));
  tk_("pack", lbl_msz, "-side", "left");
  cmb_msz = flt_row + ".cmb_msz";
  std::vector<std::string> sizes;
  for (const auto& [k, v] : MIN_SIZE_OPTIONS) sizes.push_back(k);
  tk_("ttk::combobox", cmb_msz, "-values", list_of(sizes), "-textvariable", var_min_size, "-state", "readonly",
      "-width", 18);
  tk_("pack", cmb_msz, "-side", "left", "-padx", pair(6, 0));
  const std::string opt_grid = card2 + ".opt_grid";
  tk_("frame", opt_grid);
  tk_("pack", opt_grid, "-fill", "x");
  // One row of the options table: the member that receives the widget's path, the widget's name,
  // its grid cell, its label and the Tcl variable it switches. The pointers refer to members of
  // this window and are used just in the loop below.
  struct Opt {
    std::string* widget;
    const char* name;
    int row, col;
    const char* label;
    const std::string* var;
  };
  const Opt opts[] = {
      {&chk_dry, "chk_dry", 0, 0, "\U0001F9EA Modo Simula\u00e7\u00e3o (Dry-Run: calcula + gera Pr\u00e9via/HTML/CSV sem mover)",
       &var_dry_run},
      {&chk_sw, "chk_sw", 0, 1, "\U0001F6E1\uFE0F Proteger pastas com programas instalados (.exe/.dll/.msi)",
       &var_protect_sw},
      {&chk_var, "chk_var", 1, 0, "\U0001F4D1 Separar vers\u00f5es *(1).* / *(2).* / - Copia (quando arquivo base existe)",
       &var_variants},
      {&chk_emp, "chk_emp", 1, 1, "\U0001F9F9 Apagar subpastas vazias (inclusive j\u00e1 vazias + Thumbs.db/desktop.ini/._*)",
       &var_clean_empty},
      {&chk_tmp, "chk_tmp", 2, 0, "\U0001F9FD Isolar lixo tempor\u00e1rio (~$Office, *.tmp, *.bak) em '_Lixo_Temporario/'",
       &var_isolate_temp},
      {&chk_new, "chk_new", 2, 1, "\U0001F552 No desempate na mesma pasta, preferir data mais recente", &var_prefer_newest},
  };
  for (const Opt& o : opts) {
    *o.widget = opt_grid + "." + o.name;
    tk_("checkbutton", *o.widget, "-text", text(o.label), "-variable", *o.var, "-onvalue", 1, "-offvalue", 0,
        "-anchor", "w", "-justify", "left");
    // The left column carries the 14-pixel gap between the two columns; the right one runs to the
    // card's edge.
    if (o.col == 0) {
      tk_("grid", *o.widget, "-row", o.row, "-column", o.col, "-sticky", "we", "-pady", 1, "-padx", pair(0, 14));
    } else {
      tk_("grid", *o.widget, "-row", o.row, "-column", o.col, "-sticky", "we", "-pady", 1);
    }
    // Each option wraps in its half of the card (less the indicator) instead of running past its edge.
    tk::wrap_to_container(tk_, *o.widget, *o.widget, 30);
    tk::set_wrapped_text(tk_, *o.widget, text(o.label));
  }
  // Equal weights in one uniform group keep both columns at the same width, whatever the length of
  // their labels.
  for (int col : {0, 1}) tk_("grid", "columnconfigure", opt_grid, col, "-weight", 1, "-uniform", "opt");
}

// The four counters of a run.
void KestrixDedupModal::build_tiles() {
  tile_row = main_frame + ".tile_row";
  tk_("frame", tile_row);
  tk_("pack", tile_row, "-fill", "x", "-pady", pair(0, 8));
  tiles.clear();
  // Each row is a key, a caption and the text before a run. show_progress looks the tiles up by
  // these keys with at(), which throws for an unknown one, so both places must change together.
  const std::vector<std::array<std::string, 3>> tile_specs = {
      {"scanned", "ARQUIVOS VARRIDOS", "0 (0 B)"},
      {"dups", "DUPLICATAS EXATAS", "0 (0 B)"},
      {"variants", "VARIANTES *(1).* / TEMP", "0 (0 B)"},
      {"folders", "PASTAS DUPLICADAS / VAZIAS", "0 dup | 0 vazias"},
  };
  for (std::size_t idx = 0; idx < tile_specs.size(); ++idx) {
    const std::string f_t = tile_row + ".t" + std::to_string(idx);
    tk_("frame", f_t, "-padx", 10, "-pady", 6, "-bd", 1, "-relief", "groove");
    // The first tile has no left margin, which lines it up with the cards above; the others leave
    // 6 pixels.
    tk_("grid", f_t, "-row", 0, "-column", static_cast<int>(idx), "-sticky", "nsew", "-padx", idx == 0 ? pair(0, 0) : pair(6, 0));
    tk_("grid", "columnconfigure", tile_row, static_cast<int>(idx), "-weight", 1);
    // The caption is created before the value because _apply_theme tells the two apart by their
    // order among the tile's children.
    const std::string cap = f_t + ".cap";
    make_label(cap, tile_specs[idx][1], font("Segoe UI", 8, true));
    tk_("pack", cap, "-anchor", "w");
    const std::string l_v = f_t + ".val";
    make_label(l_v, tile_specs[idx][2], font("Consolas", 11, true));
    tk_("pack", l_v, "-anchor", "w", "-pady", pair(2, 0));
    tiles[tile_specs[idx][0]] = l_v;
  }

}

// Start, pause, cancel, rollback and the two reports.
void KestrixDedupModal::build_actions() {
  act_row = main_frame + ".act_row";
  tk_("frame", act_row);
  tk_("pack", act_row, "-fill", "x", "-pady", pair(0, 6));
  // Makes a button and stores its path in the given member; the caller packs it. The width follows
  // the text plus padding, unlike make_button, which works with a number of characters.
  auto action = [&](std::string& widget, const char* name, const std::string& t, const tk::Obj& f, int padx,
                    const char* state, const std::string& cmd) {
    widget = act_row + "." + name;
    tk_("button", widget, "-text", text(t), "-font", f, "-padx", padx, "-pady", 5, "-state", state, "-command", cmd);
  };
  action(btn_start, "btn_start", "\U0001F680 " + _dt("dedup_scan_btn"), font("Segoe UI", 10, true), 12, "normal",
         on_click(&KestrixDedupModal::_start_run));
  tk_("pack", btn_start, "-side", "left");
  // Pause and cancel have nothing to act on until a run starts, so they begin disabled.
  action(btn_pause, "btn_pause", "\u23F8 Pausar", font("Segoe UI", 9, true), 9, "disabled",
         on_click(&KestrixDedupModal::_toggle_pause));
  tk_("pack", btn_pause, "-side", "left", "-padx", pair(6, 0));
  action(btn_cancel, "btn_cancel", "\u23F9 " + _dt("dedup_cancel_btn"), font("Segoe UI", 9, true), 9, "disabled",
         on_click(&KestrixDedupModal::_cancel_run));
  tk_("pack", btn_cancel, "-side", "left", "-padx", pair(5, 0));
  // Widgets packed to the right fill from the edge inwards, so the order on the screen is CSV,
  // HTML, then rollback at the far right.
  action(btn_rollback, "btn_rollback", "\u21A9 Rollback", font("Segoe UI", 9, true), 9, "normal",
         on_click(&KestrixDedupModal::_run_rollback));
  tk_("pack", btn_rollback, "-side", "right");
  // The report buttons stay disabled until a finished run hands over a path for them.
  action(btn_open_html, "btn_open_html", "\U0001F4CA Relat\u00f3rio HTML", font("Segoe UI", 9, true), 9, "disabled",
         on_click(&KestrixDedupModal::_open_html));
  tk_("pack", btn_open_html, "-side", "right", "-padx", pair(0, 6));
  action(btn_open_csv, "btn_open_csv", "\U0001F4C4 CSV Excel", font("Segoe UI", 9), 9, "disabled",
         on_click(&KestrixDedupModal::_open_csv));
  tk_("pack", btn_open_csv, "-side", "right", "-padx", pair(0, 6));
}

// The progress bar and the status line.
void KestrixDedupModal::build_progress() {
  pbar = main_frame + ".pbar";
  // With a maximum of 100 the bar takes the engine's percentage as it comes, without scaling.
  tk_("ttk::progressbar", pbar, "-mode", "determinate", "-maximum", 100, "-value", 0);
  tk_("pack", pbar, "-fill", "x", "-pady", pair(1, 3));
  lbl_status = main_frame + ".lbl_status";
  make_label(lbl_status, _dt("dedup_status_ready"), font("Segoe UI", 9));
  tk_("pack", lbl_status, "-anchor", "w", "-pady", pair(0, 5));
}

// The notebook and its three tabs, empty.
void KestrixDedupModal::build_notebook() {
  nb = main_frame + ".nb";
  tk_("ttk::notebook", nb);
  tk_("pack", nb, "-fill", "both", "-expand", 1);
  tab_log = nb + ".tab_log";
  tab_prev = nb + ".tab_prev";
  tab_flds = nb + ".tab_flds";
  for (const auto& [tab, title] : std::vector<std::pair<std::string, std::string>>{
           {tab_log, "\U0001F4DC Log ao Vivo"},
           {tab_prev, "\U0001F50D Pr\u00e9via de Duplicatas (Maiores GB)"},
           {tab_flds, "\U0001F4C1 Pastas 100% Duplicadas & Sobreposi\u00e7\u00e3o"}}) {
    tk_("frame", tab);
    tk_(nb, "add", tab, "-text", text(title));
  }
}

// The live log with its scroll bar.
void KestrixDedupModal::build_log_tab() {
  txt_log = tab_log + ".txt_log";
  const std::string scr1 = tab_log + ".scr1";
  // A disabled text widget refuses inserts from the program as well as from the keyboard, which is
  // why write_log enables it around each line. The scroll command names a scroll bar made on the
  // next line; Tk runs that command later, when the view changes.
  tk_("text", txt_log, "-font", font("Consolas", 9), "-state", "disabled", "-wrap", "word", "-yscrollcommand",
      tk::Obj::list({scr1, "set"}));
  tk_("ttk::scrollbar", scr1, "-orient", "vertical", "-command", tk::Obj::list({txt_log, "yview"}));
  // The scroll bar is packed before the text so that it keeps its width when the tab gets narrow.
  // The two tables follow the same order.
  tk_("pack", scr1, "-side", "right", "-fill", "y");
  tk_("pack", txt_log, "-side", "left", "-fill", "both", "-expand", 1);
}

// A results table of `cols` (id, heading, width, anchor) in `parent`; returns the path its
// scroll bar is to take, `parent` + "." + `scr_name`.
std::string KestrixDedupModal::make_table(std::string& widget, const std::string& parent, const char* scr_name,
                                          const std::vector<std::array<std::string, 4>>& cols) {
  widget = parent + ".tree";
  std::vector<std::string> ids;
  for (const auto& c : cols) ids.push_back(c[0]);
  const std::string scr = parent + "." + scr_name;
  // Showing headings alone hides the tree's own first column, so a row consists of its values. The
  // scroll bar named here has to be created by the caller under the returned path.
  tk_("ttk::treeview", widget, "-columns", list_of(ids), "-show", "headings", "-selectmode", "browse",
      "-yscrollcommand", tk::Obj::list({scr, "set"}));
  for (const auto& c : cols) {
    tk_(widget, "heading", c[0], "-text", c[1]);
    // The widths travel as text because a column is an array of four strings; one that is not a
    // number makes stoi throw.
    tk_(widget, "column", c[0], "-width", std::stoi(c[2]), "-anchor", c[3]);
  }
  return scr;
}

// The duplicate groups' preview: the hint, the keep-both toggle and the table.
void KestrixDedupModal::build_preview_tab() {
  const std::string prev_bar = tab_prev + ".prev_bar";
  tk_("frame", prev_bar, "-pady", 4, "-padx", 6);
  tk_("pack", prev_bar, "-fill", "x");
  const std::string hint = prev_bar + ".hint";
  make_label(hint,
             "D\u00ea duplo clique (ou use o bot\u00e3o) para desmarcar um grupo que deseja MANTER nos dois lugares:",
             font("Segoe UI", 9));
  tk_("pack", hint, "-side", "left");
  btn_toggle_group = prev_bar + ".toggle";
  tk_("button", btn_toggle_group, "-text", text("\U0001F504 Alternar Mover / Manter Ambos"), "-command",
      on_click(&KestrixDedupModal::_toggle_selected_preview_group));
  tk_("pack", btn_toggle_group, "-side", "right");
  // "status" has to stay the first column: filling the table and toggling a group both treat value
  // 0 as the status.
  const std::string scr2 = make_table(tree_prev, tab_prev, "scr2",
                                      {{"status", _dt("dedup_col_match"), "115", "center"},
                                       {"name", _dt("dedup_col_file"), "220", "w"},
                                       {"copies", _dt("dedup_col_match"), "95", "center"},
                                       {"saved", _dt("dedup_col_size"), "115", "e"},
                                       {"master", _dt("dedup_col_folder"), "480", "w"}});
  // The first press of a double click has already selected the row, so the button's handler serves
  // here unchanged.
  tk_("bind", tree_prev, "<Double-1>", on_click(&KestrixDedupModal::_toggle_selected_preview_group));
  tk_("ttk::scrollbar", scr2, "-orient", "vertical", "-command", tk::Obj::list({tree_prev, "yview"}));
  tk_("pack", scr2, "-side", "right", "-fill", "y");
  tk_("pack", tree_prev, "-side", "left", "-fill", "both", "-expand", 1);
}

// The folders that are wholly duplicated or overlap.
void KestrixDedupModal::build_folders_tab() {
  const std::string scr3 = make_table(tree_flds, tab_flds, "scr3",
                                      {{"overlap", "Sobreposi\u00e7\u00e3o", "115", "center"},
                                       {"folder", "Pasta Repetida", "360", "w"},
                                       {"ref", "Pasta Mestre / Refer\u00eancia", "360", "w"},
                                       {"ratio", "Repetidos / Total", "110", "center"},
                                       {"bytes", "Volume Repetido", "110", "e"}});
  tk_("ttk::scrollbar", scr3, "-orient", "vertical", "-command", tk::Obj::list({tree_flds, "yview"}));
  tk_("pack", scr3, "-side", "right", "-fill", "y");
  tk_("pack", tree_flds, "-side", "left", "-fill", "both", "-expand", 1);
}

// Recolours the whole window from the palette named in theme_name. It runs at the end of
// construction and after each choice in the theme list, and needs the widgets of all the build
// steps to exist.
void KestrixDedupModal::_apply_theme() {
  const DedupPalette* found = find_dedup_palette(var_text(theme_name));
  const DedupPalette& p = found != nullptr ? *found : dedup_palettes().front();
  auto c = [&p](const char* key) { return p.at(key); };
  tk_(path_, "configure", "-bg", c("bg_root"));
  for (const std::string& w : {main_frame, hdr, tile_row, act_row}) tk_(w, "configure", "-bg", c("bg_root"));
  tk_(lbl_title, "configure", "-bg", c("bg_root"), "-fg", c("accent"));
  tk_(lbl_sub, "configure", "-bg", c("bg_root"), "-fg", c("text_muted"));
  tk_(lbl_status, "configure", "-bg", c("bg_root"), "-fg", c("accent"));
  auto children = [this](const std::string& w) { return tk_("winfo", "children", w).as_list(); };
  auto wclass = [this](const std::string& w) { return tk_.eval("winfo", "class", w); };
  for (const std::string& card : {card1, card2}) {
    tk_(card, "configure", "-bg", c("card_bg"));
    // Walks the card by widget class instead of by name, so a label or check button added to a row
    // inside it is coloured too. Labels directly on the card are headings and take the title
    // colour, while those one level down take the body colour. The ttk comboboxes match none of
    // these classes and are passed over.
    for (const tk::Obj& child_obj : children(card)) {
      const std::string child = child_obj.str();
      const std::string cls = wclass(child);
      if (cls == "Frame") {
        tk_(child, "configure", "-bg", c("card_bg"));
        for (const tk::Obj& g_obj : children(child)) {
          const std::string g = g_obj.str();
          const std::string gcls = wclass(g);
          if (gcls == "Frame") {
            tk_(g, "configure", "-bg", c("card_bg"));
            // The row of the move-up and move-down buttons sits one level deeper.
            for (const tk::Obj& f_obj : children(g)) {
              if (wclass(f_obj.str()) == "Frame") tk_(f_obj.str(), "configure", "-bg", c("card_bg"));
            }
          } else if (gcls == "Label") {
            tk_(g, "configure", "-bg", c("card_bg"), "-fg", c("text_body"));
          } else if (gcls == "Checkbutton") {
            tk_(g, "configure", "-bg", c("card_bg"), "-fg", c("text_body"), "-selectcolor", c("input_bg"),
                "-activebackground", c("card_bg"), "-activeforeground", c("text_body"));
          }
        }
      } else if (cls == "Label") {
        tk_(child, "configure", "-bg", c("card_bg"), "-fg", c("text_title"));
      }
    }
  }
  tk_(lst_sources, "configure", "-bg", c("input_bg"), "-fg", c("text_title"), "-selectbackground", c("accent"),
      "-selectforeground", c("btn_fg"));
  tk_(ent_dst, "configure", "-bg", c("input_bg"), "-fg", c("text_title"), "-insertbackground", c("text_title"));
  tk_(txt_log, "configure", "-bg", c("log_bg"), "-fg", c("log_fg"));
  for (const tk::Obj& t_obj : children(tile_row)) {
    const std::string t = t_obj.str();
    if (wclass(t) == "Frame") tk_(t, "configure", "-bg", c("card_bg"));
    const auto kids = children(t);
    // The first label is the caption, in muted text, and the second the value, in the accent
    // colour.
    if (kids.size() >= 2 && wclass(kids[0].str()) == "Label" && wclass(kids[1].str()) == "Label") {
      tk_(kids[0].str(), "configure", "-bg", c("card_bg"), "-fg", c("text_muted"));
      tk_(kids[1].str(), "configure", "-bg", c("card_bg"), "-fg", c("accent"));
    }
  }
  // Background and foreground of each action button while it is enabled. The map stores colours,
  // not palette keys, so it is rebuilt on each theme change, and the loop below then respects the
  // present state: a start button disabled by a run stays muted under the new theme.
  action_looks_ = {{btn_start, {c("success"), c("btn_fg")}},     {btn_pause, {c("warning"), c("btn_fg")}},
                   {btn_cancel, {c("danger"), "#ffffff"}},         {btn_rollback, {c("card_bg"), c("warning")}},
                   {btn_open_html, {c("card_bg"), c("success")}}, {btn_open_csv, {c("card_bg"), c("accent")}}};
  for (const auto& [button, look] : action_looks_) paint_action_state(button);
  for (const std::string& b : {btn_add_src, btn_lock, btn_up, btn_down, btn_rem_src, btn_dst}) {
    tk_(b, "configure", "-bg", c("input_bg"), "-fg", c("text_title"));
  }
  // The notebook's pages and the preview's hint bar with its toggle button.
  for (const std::string& tab : {tab_log, tab_prev, tab_flds}) tk_(tab, "configure", "-bg", c("card_bg"));
  const std::string prev_bar = tab_prev + ".prev_bar";
  tk_(prev_bar, "configure", "-bg", c("card_bg"));
  tk_(prev_bar + ".hint", "configure", "-bg", c("card_bg"), "-fg", c("text_body"));
  tk_(btn_toggle_group, "configure", "-bg", c("input_bg"), "-fg", c("text_title"));
  // Hover and focus colours of the classic widgets, after every re-colouring.
  tk::ClassicLooks looks = tk::classic_looks_of(*find_palette(dedup_core_theme(p.name())));
  // The hover and focus colours come from the matching core palette, with this window's card
  // colour as their surface.
  looks.surface = c("card_bg");
  tk::apply_classic_looks(tk_, path_, looks);
}

// Sends the line through the post service, the same way the worker's lines travel, and does not
// touch the widget itself.
void KestrixDedupModal::_log(const std::string& msg) {
  const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
  try {
    services_.post([weak, msg] {
      if (auto self = weak.lock()) self->write_log(msg);
    });
  } catch (...) {
    // The interface is gone: the line is lost.
  }
}

// Appends one line to the log, on the interface thread. The time shown is when the line is
// written, which can be a little later than when the worker sent it.
void KestrixDedupModal::write_log(const std::string& msg) {
  if (!winfo_exists()) return;
  try {
    // The log widget is tested by itself as well, since it can go before its window while the
    // window is being destroyed.
    if (tk_.eval("winfo", "exists", txt_log) != "1") return;
    tk_(txt_log, "configure", "-state", "normal");
    tk_(txt_log, "insert", "end", "[" + local_time_text(std::time(nullptr), "%H:%M:%S") + "] " + text(msg) + "\n");
    // Scrolls to the end, so the newest line is in view even if the user had scrolled up.
    tk_(txt_log, "see", "end");
    tk_(txt_log, "configure", "-state", "disabled");
  } catch (const tk::TclError&) {
  }
}

// The list box row is used directly as an index into the source list. This holds because
// _refresh_source_listbox writes one row per folder in the same order.
std::optional<std::size_t> KestrixDedupModal::selected_source() const {
  const auto items = tk_(lst_sources, "curselection").as_list();
  if (items.empty()) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(items.front().str()));
}

// Clears the old selection first, so passing no index leaves nothing selected.
void KestrixDedupModal::select_source(std::optional<std::size_t> index) {
  tk_(lst_sources, "selection", "clear", 0, "end");
  if (index) {
    tk_(lst_sources, "selection", "set", static_cast<int>(*index));
    tk_(lst_sources, "see", static_cast<int>(*index));
  }
}

// Rewrites all the rows, because a move or removal changes the numbers and markers of other
// folders too. Deleting the rows drops the selection, so callers that want it kept set it again.
void KestrixDedupModal::_refresh_source_listbox() {
  tk_(lst_sources, "delete", 0, "end");
  for (const std::string& line : sources.lines()) tk_(lst_sources, "insert", "end", text(line));
}

void KestrixDedupModal::_add_source() {
  const std::string chosen = services_.dialogs->choose_directory(path_, "Selecione uma pasta de backup para varrer", "");
  if (chosen.empty()) return;
  // A folder that is already listed is refused without a message, and the list is not redrawn.
  if (!sources.add(chosen)) return;
  _refresh_source_listbox();
}

void KestrixDedupModal::_toggle_lock_ref() {
  const auto sel = selected_source();
  if (!sel) return;
  const auto after = sources.toggle_lock(sel);
  _refresh_source_listbox();
  // The redraw lost the selection; setting it again lets a second click undo the lock.
  select_source(after);
}

void KestrixDedupModal::_move_source(int delta) {
  const auto sel = selected_source();
  if (!sel) return;
  const auto after = sources.move(sel, delta);
  // An unchanged index means the folder was already at that end of the list, so there is nothing
  // to redraw.
  if (after == sel) return;
  _refresh_source_listbox();
  select_source(after);
}

void KestrixDedupModal::_remove_source() {
  const auto sel = selected_source();
  if (!sel) return;
  sources.remove(sel);
  // No line is selected after a removal, so a second click on the button does not take the next
  // folder as well.
  _refresh_source_listbox();
}

// Stores the chosen folder in the same absolute, normal form as the sources. A destination typed
// by hand stays as typed until the start reads it.
void KestrixDedupModal::_pick_dst() {
  const std::string chosen =
      services_.dialogs->choose_directory(path_, "Escolha a pasta de Destino para 'Arquivos Duplicados'", "");
  if (chosen.empty()) return;
  tk_.set_var(var_dst, tk::Obj(sources.normalised(chosen)));
}

// Replaces the contents of both tables with the results of a finished run. Groups the user had
// unticked earlier are passed in as well, so their rows can show that choice again.
void KestrixDedupModal::_populate_preview_and_folders(const std::vector<DedupPreviewGroup>& groups,
                                                      const std::vector<DedupFolderOverlap>& dup_folders) {
  tk_(tree_prev, "delete", tk_(tree_prev, "children", ""));
  for (const DedupTreeRow& row : dedup_preview_rows(groups, _excluded_hashes)) {
    std::vector<std::string> values = row.values;
    values[0] = text(values[0]);
    // The row's id is its group's hash, which _toggle_selected_preview_group reads back from the
    // selection. Tk refuses a second row with the same id, so the rows need distinct ones.
    tk_(tree_prev, "insert", "", "end", "-id", row.item_id, "-values", list_of(values));
  }
  tk_(tree_flds, "delete", tk_(tree_flds, "children", ""));
  for (const DedupTreeRow& row : dedup_folder_rows(dup_folders)) {
    std::vector<std::string> values = row.values;
    values[0] = text(values[0]);
    tk_(tree_flds, "insert", "", "end", "-values", list_of(values));
  }
}

// Flips one group between moving and keeping both copies. The choice lives in _excluded_hashes and
// the row just shows it; a run copies that set when it starts, so a change made during a run
// counts for the next one.
void KestrixDedupModal::_toggle_selected_preview_group() {
  const auto sel = tk_(tree_prev, "selection").as_list();
  if (sel.empty()) return;
  const std::string sha = sel.front().str();
  const std::string status = dedup_toggle_group(_excluded_hashes, sha);
  auto values = tk_(tree_prev, "item", sha, "-values").as_list();
  std::vector<std::string> out;
  for (const tk::Obj& v : values) out.push_back(v.str());
  // Makes sure there is a first cell to write when the row came back without values.
  if (out.empty()) out.resize(1);
  out[0] = text(status);
  tk_(tree_prev, "item", sha, "-values", list_of(out));
}

// Starts a run: check the folders, confirm if files will really be moved, switch the buttons over,
// copy the controls into options and start the worker. The method returns while the worker is
// still going, and _done finishes the job on this thread. A failed check or a "no" leaves the
// window unchanged.
void KestrixDedupModal::_start_run() {
  if (_running) return;
  const DedupBox box = check_dedup_start(sources.source_dirs(), var_text(var_dst));
  if (box.kind == DedupBox::Kind::warning) {
    services_.dialogs->show_warning(path_, box.title, box.message);
    return;
  }
  if (box.kind == DedupBox::Kind::error) {
    services_.dialogs->show_error(path_, box.title, box.message);
    return;
  }
  // A simulation starts at once; a real run asks first and tells how many groups were left out.
  if (!var_flag(var_dry_run)) {
    if (!services_.dialogs->ask_yes_no(path_, "Confirmar Execu\u00e7\u00e3o Real",
                                       dedup_real_run_confirmation(_excluded_hashes.size()))) {
      return;
    }
  }
  // Set before the thread exists, so another click on start or rollback is turned away from here
  // on.
  _running = true;
  // The events are reused between runs. A cancel left over from the last run would stop this one
  // at its start.
  _cancel_event->clear();
  _pause_event->set();
  set_state(btn_start, false);
  // The last run may have been cancelled while paused, which leaves the button reading "Retomar".
  tk_(btn_pause, "configure", "-text", text("\u23F8 Pausar"));
  set_state(btn_pause, true);
  set_state(btn_cancel, true);
  set_state(btn_rollback, false);
  tk_(lbl_status, "configure", "-text", _dt("dedup_status_scanning"));
  tk_(pbar, "configure", "-value", 0);

  // The run's parameters, copied here on the interface thread.
  DedupRunChoices choices;
  choices.source_dirs = sources.source_dirs();
  choices.locked_refs = sources.locked_refs();
  choices.dst_text = var_text(var_dst);
  choices.category = var_text(var_category);
  choices.min_size = var_text(var_min_size);
  choices.dry_run = var_flag(var_dry_run);
  choices.protect_sw = var_flag(var_protect_sw);
  choices.variants = var_flag(var_variants);
  choices.clean_empty = var_flag(var_clean_empty);
  choices.remove_junk = var_flag(var_remove_junk);
  choices.isolate_temp = var_flag(var_isolate_temp);
  choices.prefer_newest = var_flag(var_prefer_newest);
  choices.excluded_hashes = _excluded_hashes;
  DedupEngineOptions options = dedup_run_options(choices);
  options.private_log_dir = services_.private_log_dir;
  const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
  // The callbacks take copies of the services and a weak pointer, not the window itself, because
  // the worker may still be running after the window is gone.
  auto post = services_.post;
  options.cancel_event = _cancel_event;
  options.pause_event = _pause_event;
  // Called from the engine's side, so the line is posted to the interface thread. A post that
  // throws is swallowed: losing a log line must not break off a run that is moving files.
  options.log_cb = [weak, post](const std::string& line) {
    try {
      post([weak, line] {
        if (auto self = weak.lock()) self->write_log(line);
      });
    } catch (...) {
    }
  };
  options.progress_cb = [weak, post](const std::string& status, double pct, const DedupMetrics& m) {
    // The metrics arrive by reference and belong to the engine, so the values are copied before
    // posting; the posted function runs later, when they may have changed.
    const DedupProgressSnapshot snap = dedup_progress_snapshot(status, pct, m);
    try {
      post([weak, snap] {
        if (auto self = weak.lock()) self->show_progress(snap);
      });
    } catch (...) {
    }
  };
  auto run_engine = services_.run_engine;
  auto cancel = _cancel_event;
  auto pause = _pause_event;
  // The thread owns copies of what it needs, apart from the stop event, which the registry passes
  // in by reference.
  const bool started = services_.registry->start_unslotted(
      "DedupRun", [weak, post, options, run_engine, cancel, pause](const platform::Event& stop) mutable {
        // The orderly close asks the run to stop: it is cancelled as the cancel button would.
        platform::Event finished;
        // Links the registry's stop event to the engine, which knows just the cancel and pause
        // events. The watcher uses two events by reference, so it has to be joined before this
        // function returns.
        platform::Thread watcher("DedupRunStop", [&finished, &stop, cancel, pause] {
          // Wakes every 100 milliseconds to look at the stop event, and leaves the loop as soon as
          // the run has finished.
          while (!finished.wait_for(std::chrono::milliseconds(100))) {
            if (stop.is_set()) {
              cancel->set();
              // Wakes an engine that is waiting in a pause; it could not notice the cancellation
              // otherwise.
              pause->set();
              return;
            }
          }
        });
        DedupMetrics result;
        bool failed = false;
        std::string error;
        try {
          // An engine function given with the services takes the place of the built-in engine.
          if (run_engine) {
            result = run_engine(options);
          } else {
            DedupEngine engine(options);
            result = engine.run();
          }
        } catch (const std::exception& e) {
          failed = true;
          error = e.what();
        } catch (...) {
          failed = true;
          error = "unknown error";
        }
        // Ends the watcher's wait. Without this the join below would block until the registry
        // asked for a stop.
        finished.set();
        watcher.join();
        // The error goes to the log as well as to _done, so it stays readable after the message
        // box is closed.
        if (failed) options.log_cb("\u274C [DEDUP ERROR] " + error);
        try {
          // The result is copied into the posted function, because this thread can end before the
          // interface thread gets to it.
          post([weak, result, failed, error] {
            if (auto self = weak.lock()) self->_done(result, failed, error);
          });
        } catch (...) {
        }
      });
  // Without a thread _done will not be called, so the flag and the buttons are put back here.
  if (!started) {
    _running = false;
    set_state(btn_start, true);
    set_state(btn_pause, false);
    set_state(btn_cancel, false);
    set_state(btn_rollback, true);
  }
}

// Shows one progress report. Reports are posted, so one may arrive after the window was destroyed
// while the object still lives; it is then dropped.
void KestrixDedupModal::show_progress(const DedupProgressSnapshot& s) {
  if (!winfo_exists()) return;
  try {
    tk_(lbl_status, "configure", "-text", text(s.status));
    tk_(pbar, "configure", "-value", s.pct);
    const DedupTileTexts t = dedup_tile_texts(s);
    tk_(tiles.at("scanned"), "configure", "-text", t.scanned);
    tk_(tiles.at("dups"), "configure", "-text", t.dups);
    tk_(tiles.at("variants"), "configure", "-text", t.variants);
    tk_(tiles.at("folders"), "configure", "-text", t.folders);
  } catch (const tk::TclError&) {
  }
}

// Ends a run on the interface thread, after success, cancellation or failure. The running flag is
// cleared before the window test, so it is right even if the window has gone. A failure shows its
// message and leaves the tables and report paths of the previous run in place.
void KestrixDedupModal::_done(const DedupMetrics& result, bool failed, const std::string& error) {
  _running = false;
  if (!winfo_exists()) return;
  set_state(btn_start, true);
  set_state(btn_pause, false);
  set_state(btn_cancel, false);
  set_state(btn_rollback, true);
  if (failed) {
    tk_(lbl_status, "configure", "-text", text(dedup_error_status(error)));
    services_.dialogs->show_error(path_, "Kestrix Dedup \u2014 Erro", error);
    return;
  }
  _populate_preview_and_folders(result.preview_groups, result.duplicate_folders);
  // A run without a manifest keeps the earlier path, so a simulation after a real run does not
  // take away the rollback of that run. The report paths below work the same way.
  if (!result.manifest_path.empty()) _last_manifest_path = result.manifest_path;
  if (!result.csv_report_path.empty()) {
    _last_csv_path = result.csv_report_path;
    set_state(btn_open_csv, true);
  }
  if (!result.html_report_path.empty()) {
    _last_html_path = result.html_report_path;
    set_state(btn_open_html, true);
  }
  // After a simulation the preview is brought forward, since this is the moment to untick groups
  // before the real run.
  if (result.dry_run && !result.preview_groups.empty()) tk_(nb, "select", tab_prev);
  if (result.preview_groups.empty()) {
    tk_(lbl_status, "configure", "-text", _dt("dedup_nothing_found"));
  } else {
    // The number in the status is the count of groups in the preview, not of files: 12 groups with
    // 3 copies each show 12.
    tk_(lbl_status, "configure", "-text",
        _dt("dedup_status_done", {{"groups", static_cast<long long>(result.preview_groups.size())}}));
  }
}

// Flips the "may go on" event the engine waits on and relabels the button with the opposite
// action. The event itself is the state, so no second flag has to be kept in step.
void KestrixDedupModal::_toggle_pause() {
  if (_pause_event->is_set()) {
    _pause_event->clear();
    tk_(btn_pause, "configure", "-text", text("\u25B6 Retomar"));
    _log("\u23F8 Execu\u00e7\u00e3o pausada.");
  } else {
    _pause_event->set();
    tk_(btn_pause, "configure", "-text", text("\u23F8 Pausar"));
    _log("\u25B6 Execu\u00e7\u00e3o retomada.");
  }
}

// Asks the engine to stop and returns at once; the buttons change later, in _done. Cancel is set
// before pause is released, so an engine waking from a pause already finds the cancellation.
void KestrixDedupModal::_cancel_run() {
  _cancel_event->set();
  _pause_event->set();
  _log("\u23F9 Cancelamento solicitado...");
}

namespace {

// Shared by both report buttons. Nothing happens when there is no path or when the file has been
// deleted since the run; a failure to open it goes to the log and to a message box.
void open_report(const std::string& field, const char* log_text, ExternalOpener& opener, WindowDialogs& dialogs,
                 const std::string& parent, const std::function<void(const std::string&)>& log) {
  if (field.empty() || !exists_at(field)) return;
  try {
    opener.open(clean_display_path(field));
  } catch (const OSError& e) {
    log(std::string(log_text) + e.what());
    dialogs.show_error(parent, "Kestrix Dedup", e.what());
  }
}

}  // namespace

void KestrixDedupModal::_open_csv() {
  open_report(_last_csv_path, "\u26A0\uFE0F N\u00e3o foi poss\u00edvel abrir o CSV: ", *services_.opener,
              *services_.dialogs, path_, [this](const std::string& l) { _log(l); });
}

void KestrixDedupModal::_open_html() {
  open_report(_last_html_path, "\u26A0\uFE0F N\u00e3o foi poss\u00edvel abrir o HTML: ", *services_.opener,
              *services_.dialogs, path_, [this](const std::string& l) { _log(l); });
}

// Undoes a run from its manifest. The last run's manifest is taken when it is still on disk;
// otherwise the user picks one. After the confirmation a registry thread replays it and _rb_done
// reports the result.
void KestrixDedupModal::_run_rollback() {
  if (_running) return;
  std::string manifest = _last_manifest_path;
  if (manifest.empty() || !exists_at(manifest)) {
    // The chooser opens in the destination's log folder when there is one.
    const std::optional<std::string> start = dedup_rollback_start_folder(var_text(var_dst));
    manifest = services_.dialogs->ask_open_filename_in(path_, "Selecione o manifesto manifest_dedup_*.jsonl para desfazer",
                                                       start.value_or(""), {{"Kestrix Dedup Manifest", "*.jsonl"}});
    if (manifest.empty()) return;
  }
  // The question names the chosen manifest, because it may have been picked silently from the last
  // run.
  if (!services_.dialogs->ask_yes_no(path_, "Desfazer Lote (Rollback)", dedup_rollback_question(manifest))) return;
  // Shares the running flag with _start_run, so a run and a rollback cannot overlap in this
  // window. Pause and cancel stay disabled, since the replay is not given those events.
  _running = true;
  set_state(btn_start, false);
  set_state(btn_rollback, false);
  tk_(lbl_status, "configure", "-text", text("\u21A9 Revertendo altera\u00e7\u00f5es do manifesto..."));
  const std::weak_ptr<KestrixDedupModal> weak = weak_self_;
  auto post = services_.post;
  auto rollback = services_.rollback;
  DedupRestoreSources restore;
  restore.private_log_dir = services_.private_log_dir;
  const bool started = services_.registry->start_unslotted(
      "DedupRollback", [weak, post, rollback, manifest, restore](const platform::Event& stop) {
        DedupLogCallback log = [weak, post](const std::string& line) {
          try {
            post([weak, line] {
              if (auto self = weak.lock()) self->write_log(line);
            });
          } catch (...) {
          }
        };
        DedupRollbackStats stats;
        std::string error;
        try {
          // The orderly close stops the replay after the entry at hand; the manifest stays.
          const std::function<bool()> should_stop = [&stop] { return stop.is_set(); };
          // A rollback function given with the services is used in place of the engine's own; the
          // restore settings go to the engine's version alone.
          stats = rollback ? rollback(manifest, log, should_stop)
                           : DedupEngine::rollback_manifest(manifest, log, should_stop, restore);
        } catch (const std::exception& e) {
          // A thrown error counts as one failed entry with nothing restored.
          stats = {0, 0, 1};
          error = e.what();
          // _rb_done recognises a failure by a text that is not empty, so an exception without a
          // message is given one.
          if (error.empty()) error = "unknown error";
        }
        try {
          post([weak, manifest, stats, error] {
            if (auto self = weak.lock()) self->_rb_done(manifest, stats, error);
          });
        } catch (...) {
        }
      });
  // No thread means no call to _rb_done, so the flag and the two buttons are put back here.
  if (!started) {
    _running = false;
    set_state(btn_start, true);
    set_state(btn_rollback, true);
  }
}

// Ends a rollback on the interface thread. Errors on single entries are counted in the statistics
// and appear in the summary, while a replay that broke off arrives as an error text and gets its
// own box.
void KestrixDedupModal::_rb_done(const std::string& manifest, const DedupRollbackStats& stats, const std::string& error) {
  _running = false;
  if (!winfo_exists()) return;
  set_state(btn_start, true);
  set_state(btn_rollback, true);
  if (!error.empty()) {
    tk_(lbl_status, "configure", "-text", text("\u274C Erro ao reverter manifesto."));
    services_.dialogs->show_error(path_, "Erro no Rollback", error);
    return;
  }
  tk_(lbl_status, "configure", "-text", text("\u21A9 Rollback finalizado."));
  // After a replay without errors there is nothing left to undo, so the next rollback asks for a
  // file. With errors the path is kept for another try, and a different manifest picked by hand
  // leaves it alone.
  if (stats.errors == 0 && manifest == _last_manifest_path) _last_manifest_path.clear();
  services_.dialogs->show_info(path_, "Rollback Conclu\u00eddo", dedup_rollback_summary(stats));
}

// Tells a run to cancel, wakes it if it is paused and then destroys the window. It does not wait
// for the worker, which winds down with its own copies of the events; its later messages find no
// window and are dropped.
void KestrixDedupModal::_on_modal_close() {
  _cancel_event->set();
  _pause_event->set();
  try {
    if (winfo_exists()) tk_("destroy", path_);
  } catch (const tk::TclError&) {
  }
}

}  // namespace kestrix::dedup
