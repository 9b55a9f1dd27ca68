// The phase selection card: which of the three phases "Execute Organization" runs.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

// Needs w.left_col from build_body. The three check boxes share one helper and differ only in
// name, text and variable.
void build_card_phase1(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");
  const std::string text_title = env.color("text_title");

  w.card_phase1 = std::make_shared<ModernCard>(
      tk, w.left_col,
      ModernCard::Args{.title = env.text("card_phase1"), .bg_root = env.color("bg_root"), .card_bg = card_bg,
                       .border_color = env.color("card_border"), .title_color = env.color("success"),
                       .name = "card_phase1"});
  // No space below, unlike the cards above it, because this is the last card of the left column.
  tk("pack", w.card_phase1->path(), "-fill", "x");
  const std::string inner = w.card_phase1->inner;

  w.row_p1_desc = layout::frame(env, child(inner, "row_p1_desc"), card_bg);
  tk("pack", w.row_p1_desc, "-fill", "x", "-pady", pad(0, 3));
  w.lbl_p1_desc = child(w.row_p1_desc, "lbl_p1_desc");
  tk("label", w.lbl_p1_desc, "-text", keep_cjk_blanks(env.text("phase1_desc")), "-font", ui_font(8).to_obj(), "-fg",
     env.color("text_body"), "-bg", card_bg, "-justify", "left", "-wraplength", 480);
  tk("pack", w.lbl_p1_desc, "-side", "left");
  tk::set_wrapped_text(tk, w.lbl_p1_desc, keep_cjk_blanks(env.text("phase1_desc")));
  tk("pack", create_help_badge(env, w, w.row_p1_desc, "tip_p1"), "-side", "left");

  // Builds and packs one phase box, so the calls below run from top to bottom. Each box gets
  // _save_app_state as its callback, so that a changed selection is stored when it is made.
  auto phase = [&](const char* name, const char* key, const std::string& variable) {
    const std::string path = layout::check_button(env, child(inner, name), env.text(key), ui_font(8, true),
                                                  text_title, variable, &env.calls._save_app_state);
    // The box is stretched across the card by the fill below; with Tk's default anchor its text
    // would then sit in the middle.
    tk(path, "configure", "-anchor", "w");
    tk("pack", path, "-fill", "x", "-pady", 1);
    return path;
  };
  // Each phase has a variable of its own, so the boxes do not exclude each other and this card
  // accepts any combination, including none.
  w.chk_exec_p1 = phase("chk_exec_p1", "chk_p1_exec", env.vars.var_exec_p1);
  w.chk_exec_p2 = phase("chk_exec_p2", "chk_p2_exec", env.vars.var_exec_p2);
  w.chk_exec_p3 = phase("chk_exec_p3", "chk_p3_exec", env.vars.var_exec_p3);
}

}  // namespace kestrix
