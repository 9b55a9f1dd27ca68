/*
 * Shows the terms in a chosen language and lets the user agree or decline. The terms file is read
 * once in the constructor, and its raw text is kept so that each change of language picks its
 * block from memory. Building stores the widget paths that the language and check-box handlers
 * later use to update the texts and the Proceed button. Both answers end in close_with, which
 * closes the window before running the matching callback; the title bar's close button takes the
 * path of Decline.
 */
#include "kestrix/ui_modals/dialogs_basic/privacy_terms_modal.hpp"

#include "kestrix/tk/text_fit.hpp"

#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"

namespace kestrix {

PrivacyTermsModal* PrivacyTermsModal::open(tk::Interp& tk, PrivacyTermsRequest request, std::string terms_path) {
  return new PrivacyTermsModal(tk, std::move(request), std::move(terms_path));
}

PrivacyTermsModal::PrivacyTermsModal(tk::Interp& tk, PrivacyTermsRequest request, std::string terms_path)
    : ModalDialog(tk, request.parent), req_(std::move(request)), terms_path_(std::move(terms_path)) {
  // A language the tables do not know falls back to English here, before any text is drawn, so the
  // picker and the labels start from a known name.
  lang = I18N().contains(req_.lang) ? req_.lang : "English";
  tk_("wm", "title", path(), t_drawn(lang, "priv_win_title"));
  tk_(path(), "configure", "-background", color(req_.theme, "bg_root"));
  tk_("wm", "resizable", path(), 0, 0);
  // Closing the window counts as declining, so the caller gets its answer this way too.
  tk_("wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] { _on_close(); }));
  // Has to come before _build_ui, which ends by drawing the terms out of this text.
  _raw_terms_file = _read_terms_file();
  _build_ui();
  tk::apply_classic_looks(tk_, path(), tk::classic_looks_of(req_.theme));
  // Placed once all widgets exist, and before the window is shown, so that it does not appear
  // elsewhere and then jump.
  _center();
  tk_("wm", "deiconify", path());
  tk_("raise", path());
  tk_("wm", "attributes", path(), "-topmost", 1);
  grab_when_mapped();
  tk_("focus", "-force", path());
}

std::string PrivacyTermsModal::_read_terms_file() const {
  // A path given to open() replaces the resource file; the resource lookup is made only when that
  // path is empty.
  return read_terms_file_at(terms_path_.empty() ? get_resource_path(PRIVACY_TERMS_FILE_NAME) : terms_path_);
}

std::string PrivacyTermsModal::_extract_localized_terms(const std::string& lang_name) const {
  return extract_localized_terms(_raw_terms_file, lang_name);
}

void PrivacyTermsModal::_build_ui() {
  const Palette& c = req_.theme;
  const std::string header = child("header");
  tk_("frame", header, "-bg", color(c, "card_bg"), "-padx", 16, "-pady", 10, "-bd", 1, "-relief", "groove");
  tk_("pack", header, "-fill", "x");
  const std::string top_row = header + ".top_row";
  tk_("frame", top_row, "-bg", color(c, "card_bg"));
  tk_("pack", top_row, "-fill", "x");
  lbl_hdr_title = top_row + ".title";
  tk_("label", lbl_hdr_title, "-text", t_drawn(lang, "priv_hdr_title"), "-font", font(10, true), "-fg",
      color(c, "btn_accent_bg"), "-bg", color(c, "card_bg"), "-justify", "left", "-anchor", "w");
  std::vector<tk::Obj> names;
  for (const auto& l : I18N().languages()) names.emplace_back(l.name());
  combo_priv_lang = top_row + ".lang";
  // Readonly limits the user to the listed names, which are the table's own language names and so
  // can be passed on as `lang`.
  tk_("ttk::combobox", combo_priv_lang, "-state", "readonly", "-width", 18, "-values", tk::Obj::list(names));
  tk_(combo_priv_lang, "set", lang);
  // The language picker takes its room first; a title longer than the rest of the row (a longer
  // language) wraps there instead of pushing the picker out of view.
  tk_("pack", combo_priv_lang, "-side", "right", "-anchor", "n");
  tk_("pack", lbl_hdr_title, "-side", "left", "-anchor", "w", "-fill", "x", "-expand", 1);
  // At each change of the row's width the title gets what the picker leaves: 688 - 150 - 12 = 526
  // pixels for a row of 688 and a picker of 150, and never under 120. The leading "+" adds the
  // script to the bindings already there, and the existence test covers an event that arrives when
  // the title has been destroyed.
  tk_("bind", top_row, "<Configure>",
      "+if {[winfo exists " + lbl_hdr_title + "]} {" + lbl_hdr_title +
          " configure -wraplength [expr {max(120, %w - [winfo reqwidth " + combo_priv_lang + "] - 12)}]}");
  tk_("bind", combo_priv_lang, "<<ComboboxSelected>>", command([this] { _on_switch_lang(); }));
  lbl_hdr_sub = header + ".sub";
  tk_("label", lbl_hdr_sub, "-text", t_drawn(lang, "priv_hdr_sub"), "-font", font(8), "-fg", color(c, "text_body"),
      "-bg", color(c, "card_bg"));
  tk_("pack", lbl_hdr_sub, "-anchor", "w", "-pady", tk::Obj::list({3, 0}));
  tk_(lbl_hdr_sub, "configure", "-justify", "left");
  tk::wrap_to_container(tk_, lbl_hdr_sub, header, 2 * 16 + 4);
  tk::set_wrapped_text(tk_, lbl_hdr_sub, t_drawn(lang, "priv_hdr_sub"));

  const std::string body = child("body");
  tk_("frame", body, "-bg", color(c, "bg_root"), "-padx", 16, "-pady", 10);
  tk_("pack", body, "-fill", "both", "-expand", 1);
  const std::string txt_frame = body + ".txt_frame";
  tk_("frame", txt_frame, "-bd", 1, "-relief", "solid");
  const std::string scroll = txt_frame + ".scroll";
  txt_box = txt_frame + ".txt";
  // The scrollbar and the text box name each other. The box does not exist yet at this point,
  // which is fine because Tk runs the command only when the bar is used.
  tk_("ttk::scrollbar", scroll, "-orient", "vertical", "-command", tk::Obj::list({txt_box, "yview"}));
  tk_("text", txt_box, "-wrap", "word", "-font", font(9), "-bg", color(c, "input_bg"), "-fg", color(c, "input_fg"),
      "-padx", 10, "-pady", 8, "-yscrollcommand", tk::Obj::list({scroll, "set"}));
  tk_("pack", scroll, "-side", "right", "-fill", "y");
  tk_("pack", txt_box, "-side", "left", "-fill", "both", "-expand", 1);

  // Starts unticked, matching the Proceed button, which is created disabled below; agreeing takes
  // a deliberate click.
  var_agree = tk::BooleanVar(tk_, false);
  chk_agree = body + ".agree";
  tk_("checkbutton", chk_agree, "-text", keep_cjk_blanks(t_drawn(lang, "priv_chk_agree")), "-variable", var_agree.name(), "-font",
      font(8, true), "-fg", color(c, "text_title"), "-bg", color(c, "bg_root"), "-selectcolor", color(c, "input_bg"),
      "-activebackground", color(c, "bg_root"), "-activeforeground", color(c, "text_title"), "-wraplength", 670, "-justify", "left", "-command",
      command([this] { _check_toggle(); }));
  tk::set_wrapped_text(tk_, chk_agree, keep_cjk_blanks(t_drawn(lang, "priv_chk_agree")));
  const std::string btn_row = body + ".btn_row";
  tk_("frame", btn_row, "-bg", color(c, "bg_root"));
  btn_proceed = btn_row + ".proceed";
  tk_("button", btn_proceed, "-text", t_drawn(lang, "priv_btn_proceed"), "-font", font(9, true), "-bg",
      color(c, "btn_primary_bg"), "-fg", "#FFFFFF", "-state", "disabled", "-bd", 2, "-relief", "raised", "-padx", 14,
      "-pady", 5, "-cursor", "hand2", "-command", command([this] { _confirm(); }));
  btn_decline = btn_row + ".decline";
  tk_("button", btn_decline, "-text", t_drawn(lang, "priv_btn_decline"), "-font", font(9), "-bg",
      color(c, "btn_danger_bg"), "-fg", "#FFFFFF", "-bd", 2, "-relief", "raised", "-padx", 12, "-pady", 5, "-cursor",
      "hand2", "-command", command([this] { _decline(); }));
  tk_("pack", btn_proceed, "-side", "right");
  tk_("pack", btn_decline, "-side", "right", "-padx", 8);
  // Tab goes through the buttons as they read, Decline before Proceed.
  tk_("raise", btn_proceed);
  // The button row and the box are packed before the text so that the text gives way first when
  // the window is cut to a small work area.
  tk_("pack", btn_row, "-side", "bottom", "-fill", "x");
  tk_("pack", chk_agree, "-side", "bottom", "-anchor", "w", "-pady", 8);
  tk_("pack", txt_frame, "-side", "top", "-fill", "both", "-expand", 1);
  // Comes last because it writes into the text box, which must exist by then.
  _render_terms_text();
}

void PrivacyTermsModal::_center() {
  tk_("update", "idletasks");
  // An empty parent stands for the root window, which Tk calls ".".
  tk_("wm", "geometry", path(), center_geometry_on_monitor(WidgetRef(tk_, req_.parent.empty() ? "." : req_.parent), 720, 560, 16));
}

void PrivacyTermsModal::_render_terms_text() {
  // Chinese and Japanese terms are broken into lines by their own rules at the box's width.
  tk::set_wrapped_text_box(tk_, txt_box, _extract_localized_terms(lang));
  // Brings the first line into view, so a newly chosen language is read from its beginning and not
  // from where the previous text was scrolled to.
  tk_(txt_box, "see", "1.0");
  // Disabled makes the text read-only for the user; it can still be scrolled.
  tk_(txt_box, "configure", "-state", "disabled");
}

// Redraws this dialog first and then passes the choice to the main window. The agreement box is
// only relabelled: its tick and the state of Proceed stay as they were.
void PrivacyTermsModal::_on_switch_lang() {
  const std::string chosen = tk_.eval(combo_priv_lang, "get");
  if (!I18N().contains(chosen)) return;
  lang = chosen;
  tk_("wm", "title", path(), t_drawn(lang, "priv_win_title"));
  // A plain configure is enough for the title, since the binding on its row maintains the wrap
  // length. The line below it and the check box go through set_wrapped_text, as they did when
  // built.
  tk_(lbl_hdr_title, "configure", "-text", t_drawn(lang, "priv_hdr_title"));
  tk::set_wrapped_text(tk_, lbl_hdr_sub, t_drawn(lang, "priv_hdr_sub"));
  tk::set_wrapped_text(tk_, chk_agree, keep_cjk_blanks(t_drawn(lang, "priv_chk_agree")));
  tk_(btn_proceed, "configure", "-text", t_drawn(lang, "priv_btn_proceed"));
  tk_(btn_decline, "configure", "-text", t_drawn(lang, "priv_btn_decline"));
  _render_terms_text();
  // The main window's picker is touched only if it was named, has a callback and still exists,
  // because setting a destroyed widget would be a Tk error.
  if (!req_.combo_lang.empty() && req_.change_language &&
      tk_.eval("winfo", "exists", req_.combo_lang) == "1") {
    tk_(req_.combo_lang, "set", chosen);
    // Called explicitly because setting a ttk::combobox from code does not raise
    // <<ComboboxSelected>>. The picker is set first, so the callback finds the new language in it.
    req_.change_language();
  }
}

// Proceed follows the box in both directions, so removing the tick disables it again. _confirm
// does not test the box itself and relies on this state.
void PrivacyTermsModal::_check_toggle() {
  if (var_agree.get()) {
    tk_(btn_proceed, "configure", "-state", "normal", "-bg", color(req_.theme, "success"));
  } else {
    tk_(btn_proceed, "configure", "-state", "disabled", "-bg", color(req_.theme, "btn_primary_bg"));
  }
}

// The callback is taken by value: the callers pass a member of `req_`, which can be freed with the
// dialog if the callback lets Tk reach an idle turn. The first answer destroys the window, so a
// later one stops at the alive() test and at most one callback runs, once. An empty callback just
// closes the dialog.
void PrivacyTermsModal::close_with(std::function<void()> callback) {
  if (!alive()) return;
  release_grab();
  destroy_window();
  if (callback) callback();
}

void PrivacyTermsModal::_confirm() { close_with(req_.on_agree); }

void PrivacyTermsModal::_decline() { close_with(req_.on_decline); }

}  // namespace kestrix
