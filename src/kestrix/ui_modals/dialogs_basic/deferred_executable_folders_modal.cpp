/*
 * Builds a modal window with a header, a note, a scrolling list of check rows and a button bar,
 * then reports the ticked folders through the request's on_done. The constructor sets up the
 * window and calls _build_ui, which makes one Tcl-backed boolean per row and keeps it in _vars.
 * The buttons work on _vars alone: the bulk ones write it and the confirming one reads it.
 * Skipping, confirming and closing the window all end in _finish_with, where _dispatched lets one
 * answer through.
 */
#include "kestrix/ui_modals/dialogs_basic/deferred_executable_folders_modal.hpp"

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/least_size.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"

namespace kestrix {

namespace {

// The window's least size whatever its texts, the least the list keeps in it, the least width of a
// wrapped text, and the room of a check box's indicator beside its text.
constexpr int MIN_W = 640;
constexpr int MIN_H = 420;
constexpr int LIST_MIN_W = 240;
constexpr int LIST_MIN_H = 90;
constexpr int WRAP_MIN_W = 300;
constexpr int CHECK_INDICATOR_W = 28;

}  // namespace

DeferredExecutableFoldersModal* DeferredExecutableFoldersModal::open(tk::Interp& tk, DeferredFoldersRequest request) {
  return new DeferredExecutableFoldersModal(tk, std::move(request));
}

DeferredExecutableFoldersModal::DeferredExecutableFoldersModal(tk::Interp& tk, DeferredFoldersRequest request)
    : ModalDialog(tk, request.parent), req_(std::move(request)) {
  // Set before _build_ui and the title, which look up their texts by it.
  lang = req_.lang;
  // An empty parent stands for Tk's root window ".", since both the centring and the transient
  // setting below need a real window path.
  const std::string parent = req_.parent.empty() ? "." : req_.parent;
  tk_("wm", "title", path(), t_drawn(lang, "def_exec_title"));
  tk_(path(), "configure", "-background", color(req_.theme, "bg_root"));
  tk_("wm", "geometry", path(), center_geometry_on_monitor(WidgetRef(tk_, parent), 780, 520, 20));
  tk_("wm", "minsize", path(), MIN_W, MIN_H);
  tk_("wm", "transient", path(), parent);
  grab_when_mapped();
  // Closing from the title bar counts as skipping: the window goes through _finish_with and the
  // caller still gets an answer, an empty list.
  tk_("wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] { _skip_all(); }));
  _build_ui();
  // Comes after _build_ui, when the widgets below path() exist.
  tk::apply_classic_looks(tk_, path(), tk::classic_looks_of(req_.theme));
}

void DeferredExecutableFoldersModal::_build_ui() {
  const Palette& c = req_.theme;
  // The palette named "Dark" gets thin solid borders and a dark green note; a palette with another
  // name gets the grooved, light variant.
  const bool is_dark = c.name() == "Dark";
  const tk::Obj rel_style = is_dark ? "solid" : "groove";
  const int bd_w = is_dark ? 1 : 2;
  const tk::Obj safe_bg = is_dark ? "#064E3B" : "#ECFDF5";
  const tk::Obj safe_fg = is_dark ? "#A7F3D0" : "#065F46";
  const tk::Obj card = color(c, "card_bg");

  const std::string hdr = child("hdr");
  tk_("frame", hdr, "-bg", card, "-padx", 16, "-pady", 12, "-bd", bd_w, "-relief", rel_style);
  tk_("pack", hdr, "-fill", "x");
  // Every text wraps at the width its frame has inside its padding and border, and again whenever
  // the window is resized.
  auto wrap_in = [&](const std::string& label, const std::string& frame, int beside_px) {
    // The frame's margin is doubled because it is counted for one side, while label_margins
    // already covers both. A label with nothing beside it passes 0 as the last part.
    tk::wrap_to_container(tk_, label, frame,
                          2 * static_cast<int>(tk::frame_margin(tk_, frame)) + tk::label_margins(tk_, label) + beside_px);
  };
  tk_("label", hdr + ".title", "-text", t_drawn(lang, "def_exec_title"), "-font", font(11, true), "-fg",
      color(c, "warning"), "-bg", card, "-justify", "left");
  // The wrap length is put under the container's control before the text is set, because
  // set_wrapped_text breaks the text at the widget's current -wraplength. Later resizes break it
  // again.
  wrap_in(hdr + ".title", hdr, 0);
  tk::set_wrapped_text(tk_, hdr + ".title", t_drawn(lang, "def_exec_title"));
  tk_("pack", hdr + ".title", "-anchor", "w");
  tk_("label", hdr + ".text", "-text", t_drawn(lang, "def_exec_hdr"), "-font", font(9), "-fg", color(c, "text_body"),
      "-bg", card, "-justify", "left");
  wrap_in(hdr + ".text", hdr, 0);
  tk::set_wrapped_text(tk_, hdr + ".text", t_drawn(lang, "def_exec_hdr"));
  tk_("pack", hdr + ".text", "-anchor", "w", "-pady", tk::Obj::list({4, 0}));

  const std::string safe_box = child("safe_box");
  tk_("frame", safe_box, "-bg", safe_bg, "-highlightthickness", 1, "-highlightbackground", "#10B981",
      "-highlightcolor", "#10B981", "-padx", 14, "-pady", 8);
  tk_("pack", safe_box, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({10, 6}));
  tk_("label", safe_box + ".note", "-text", t_drawn(lang, "def_exec_safe_note"), "-font", font(8, true), "-fg", safe_fg,
      "-bg", safe_bg, "-justify", "left", "-anchor", "w");
  wrap_in(safe_box + ".note", safe_box, 0);
  tk::set_wrapped_text(tk_, safe_box + ".note", t_drawn(lang, "def_exec_safe_note"));
  tk_("pack", safe_box + ".note", "-fill", "x", "-anchor", "w");

  const std::string list_wrap = child("list_wrap");
  tk_("frame", list_wrap, "-bg", color(c, "bg_root"), "-padx", 16, "-pady", 4);
  const std::string scroll = list_wrap + ".scroll";
  canvas = list_wrap + ".canvas";
  // The scrollbar names the canvas before that widget is created. This works because Tcl looks the
  // command up when the scrollbar is used, not when it is configured.
  tk_("ttk::scrollbar", scroll, "-orient", "vertical", "-command", tk::Obj::list({canvas, "yview"}));
  tk_("canvas", canvas, "-bg", color(c, "input_bg"), "-highlightthickness", 1, "-highlightbackground",
      color(c, "card_border"), "-yscrollcommand", tk::Obj::list({scroll, "set"}));
  // Packed before the expanding canvas, so that the scrollbar keeps its width when the window gets
  // narrow.
  tk_("pack", scroll, "-side", "right", "-fill", "y");
  tk_("pack", canvas, "-side", "left", "-fill", "both", "-expand", 1);
  inner = canvas + ".inner";
  tk_("frame", inner, "-bg", color(c, "input_bg"), "-padx", 8, "-pady", 8);
  // A canvas scrolls only its own items, so the frame holding the rows is embedded as a window
  // item at the top left. The item's id is kept because the resize handler sets the width through
  // it.
  inner_item = tk_.eval(canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw");
  const std::string on_inner = command_args([this](const tk::Args&) {
    // The scrollable area follows the size of the row frame, which changes as rows are added or
    // their texts wrap to more lines. The alive() test covers events that arrive while the window
    // is going away.
    if (alive()) tk_(canvas, "configure", "-scrollregion", tk_.call({canvas, "bbox", "all"}));
    return std::string();
  });
  const std::string on_canvas = command_args([this](const tk::Args& args) {
    // The canvas width, bound as %w, arrives at index 1. Giving it to the embedded frame makes the
    // rows as wide as the view, so a narrower window wraps their texts; the rows then grow taller,
    // and the handler above updates the scroll region.
    if (alive() && args.size() > 1) tk_(canvas, "itemconfigure", inner_item, "-width", tk::Obj(args[1]));
    return std::string();
  });
  tk_("bind", inner, "<Configure>", on_inner);
  tk_("bind", canvas, "<Configure>", on_canvas + " %w");

  for (std::size_t i = 0; i < req_.rows.size(); ++i) {
    const DeferredFolderRow& item = req_.rows[i];
    // No name is passed, so the variable generates its own. The check button refers to it by that
    // Tcl name and not by address, so the vector may move its elements as it grows. A folder
    // listed twice gets two independent entries.
    _vars.emplace_back(item.folder, tk::BooleanVar(tk_, false));
    // Widgets are named by index, since a folder path can hold dots and other characters that have
    // a meaning in Tk path names.
    const std::string row = inner + ".row" + std::to_string(i);
    tk_("frame", row, "-bg", card, "-bd", 1, "-relief", "solid", "-padx", 10, "-pady", 6);
    tk_("pack", row, "-fill", "x", "-pady", 3);
    const std::string check = row + ".check";
    tk_("checkbutton", check, "-text", deferred_row_text(item.folder, item.trigger, item.audio_files), "-variable",
        _vars.back().second.name(), "-font", font(9), "-fg", color(c, "text_title"), "-bg", card, "-selectcolor",
        color(c, "input_bg"), "-activebackground", card, "-activeforeground", color(c, "text_title"), "-justify", "left", "-anchor", "w",
        "-cursor", "hand2");
    // The check box's indicator stands beside the text.
    wrap_in(check, row, CHECK_INDICATOR_W);
    tk::set_wrapped_text(tk_, check, deferred_row_text(item.folder, item.trigger, item.audio_files));
    tk_("pack", check, "-fill", "x", "-anchor", "w");
    // Filled in step with _vars, so the same index gives a row's check button, its variable and
    // its entry in req_.rows.
    row_checks.push_back(check);
  }

  const std::string btm = child("btm");
  tk_("frame", btm, "-bg", card, "-padx", 16, "-pady", 10, "-bd", bd_w, "-relief", rel_style);
  const tk::Obj primary = color(c, "btn_primary_bg");
  const tk::Obj primary_fg = color(c, "btn_primary_fg");
  btn_sel_all = btm + ".sel_all";
  tk_("button", btn_sel_all, "-text", t_drawn(lang, "def_exec_btn_sel_all"), "-font", font(8, true), "-bg", primary,
      "-fg", primary_fg, "-relief", "raised", "-bd", 2, "-padx", 10, "-pady", 4, "-cursor", "hand2", "-command",
      command([this] { _set_all_vars(true); }));
  tk_("pack", btn_sel_all, "-side", "left", "-padx", tk::Obj::list({0, 6}));
  btn_clr_all = btm + ".clr_all";
  tk_("button", btn_clr_all, "-text", t_drawn(lang, "def_exec_btn_clr_all"), "-font", font(8, true), "-bg", primary,
      "-fg", primary_fg, "-relief", "raised", "-bd", 2, "-padx", 10, "-pady", 4, "-cursor", "hand2", "-command",
      command([this] { _set_all_vars(false); }));
  tk_("pack", btn_clr_all, "-side", "left");
  btn_process = btm + ".process";
  tk_("button", btn_process, "-text", t_drawn(lang, "def_exec_btn_process"), "-font", font(9, true), "-bg",
      color(c, "success"), "-fg", "#FFFFFF", "-relief", "raised", "-bd", 2, "-padx", 16, "-pady", 5, "-cursor",
      "hand2", "-command", command([this] { _confirm_selected(); }));
  tk_("pack", btn_process, "-side", "right");
  // Packed to the right after btn_process, which therefore keeps the outer edge while this button
  // stands to its left.
  btn_skip = btm + ".skip";
  tk_("button", btn_skip, "-text", t_drawn(lang, "def_exec_btn_skip"), "-font", font(9), "-bg", primary, "-fg",
      primary_fg, "-relief", "raised", "-bd", 2, "-padx", 14, "-pady", 5, "-cursor", "hand2", "-command",
      command([this] { _skip_all(); }));
  tk_("pack", btn_skip, "-side", "right", "-padx", tk::Obj::list({0, 8}));
  // Tab goes through the buttons as they read, Skip All before Organize.
  tk_("raise", btn_process);
  // The bottom bar is packed before the expanding list so that it keeps its place.
  tk_("pack", btm, "-side", "bottom", "-fill", "x");
  tk_("pack", list_wrap, "-fill", "both", "-expand", 1);
  // The least size shows the header, the note and the buttons whole in the window's language,
  // with a few rows of the list between.
  tk::keep_least_size(tk_, path(), {hdr, safe_box, btm}, {list_wrap}, {LIST_MIN_W, LIST_MIN_H}, WRAP_MIN_W,
                      {MIN_W, MIN_H});
}

void DeferredExecutableFoldersModal::_set_all_vars(bool value) {
  // Writing the Tcl variables is enough: the check buttons are tied to them by -variable and
  // redraw themselves.
  for (auto& [folder, var] : _vars) var.set(value);
}

// Collects the ticked folders in row order. With nothing ticked the list is empty, and on_done
// gets the same answer as for Skip All.
void DeferredExecutableFoldersModal::_confirm_selected() {
  std::vector<std::string> selected;
  for (const auto& [folder, var] : _vars) {
    if (var.get()) selected.push_back(folder);
  }
  _finish_with(std::move(selected));
}

void DeferredExecutableFoldersModal::_finish_with(std::vector<std::string> selected) {
  // The flag is raised before the window is torn down and the callback runs, so a second click or
  // a close request arriving during either returns here.
  if (_dispatched) return;
  _dispatched = true;
  // The grab is released and the window destroyed before the callback, so the callback can open
  // another window without this one holding the input.
  release_grab();
  destroy_window();
  if (req_.on_done) {
    // A local copy is called, so the function object outlives the call even if the dialog object
    // goes away meanwhile. The folders are likewise held by this function's own parameter and not
    // by _vars.
    auto callback = req_.on_done;
    callback(std::move(selected));
  }
}

}  // namespace kestrix
