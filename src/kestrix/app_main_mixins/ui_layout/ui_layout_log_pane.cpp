// The log card: a read-only text pane with one colour tag per kind of line.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"

namespace kestrix {

using layout::child;
using layout::mono_font;

// The card, the pane and the scrollbar are made in that order because each needs the Tk path of
// the one before; the card and the pane path stay in `w` for later callers.
void build_card_log(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  w.card_log = std::make_shared<ModernCard>(
      tk, w.right_col,
      ModernCard::Args{.title = env.text("card_log"), .bg_root = env.color("bg_root"), .card_bg = env.color("card_bg"),
                       .border_color = env.color("card_border"), .title_color = env.color("btn_accent_hover"),
                       .name = "card_log"});
  tk("pack", w.card_log->path(), "-fill", "both", "-expand", 1);
  const std::string inner = w.card_log->inner;

  w.txt_log = child(inner, "txt_log");
  // The hook must create a text-like widget at exactly this path, since the packing and scroll
  // wiring below address it either way.
  if (env.create_log_pane) {
    env.create_log_pane(w.txt_log);
  } else {
    // A disabled Tk text ignores inserts from code too, so a writer has to set it to normal,
    // insert, then disable it again.
    tk("text", w.txt_log, "-font", mono_font(8).to_obj(), "-bg", env.color("input_bg"), "-fg",
       env.color("input_fg"), "-wrap", "word", "-height", 10, "-state", "disabled", "-bd", 0, "-highlightthickness",
       0);
    // Read once, so the tags keep their colours until configured again: log_error gets #FF4D4D
    // when dark, #DC2626 otherwise.
    const bool dark = env.dark();
    const tk::Obj bold = mono_font(8, true).to_obj();
    tk(w.txt_log, "tag", "configure", "log_success", "-foreground", dark ? "#00FF66" : "#059669", "-font", bold);
    tk(w.txt_log, "tag", "configure", "log_error", "-foreground", dark ? "#FF4D4D" : "#DC2626", "-font", bold);
    tk(w.txt_log, "tag", "configure", "log_warn", "-foreground", dark ? "#FFD60A" : "#B45309", "-font", bold);
  }
  tk("pack", w.txt_log, "-side", "left", "-fill", "both", "-expand", 1);

  const std::string scr_log = child(inner, "scr_log");
  tk("ttk::scrollbar", scr_log, "-orient", "vertical", "-command", w.txt_log + " yview");
  tk("pack", scr_log, "-side", "right", "-fill", "y");
  tk(w.txt_log, "configure", "-yscrollcommand", scr_log + " set");
}

}  // namespace kestrix
