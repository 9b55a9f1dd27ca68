// The folders and run-options card: source list, destination, estimate, client name and the copy,
// dry-run and shutdown options.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

// Needs w.left_col from build_body. Each row is a frame packed into the card's inner frame from
// top to bottom, with its own widgets packed from the left, so the order of the blocks is the
// order on screen.
void build_card_dirs(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");
  const std::string text_body = env.color("text_body");
  const std::string text_title = env.color("text_title");

  w.card_dirs = std::make_shared<ModernCard>(
      tk, w.left_col,
      ModernCard::Args{.title = env.text("card_dirs"), .bg_root = env.color("bg_root"), .card_bg = card_bg,
                       .border_color = env.color("card_border"), .title_color = env.color("btn_accent_hover"),
                       .name = "card_dirs"});
  tk("pack", w.card_dirs->path(), "-fill", "x", "-pady", pad(0, 8));
  const std::string inner = w.card_dirs->inner;

  // Creates the label but does not pack it, because the callers need different padding. The path
  // comes back so that creating the label and storing it in w fit in one expression.
  auto caption = [&](const std::string& path, const char* key, bool bold) {
    tk("label", path, "-text", env.text(key), "-font", ui_font(8, bold).to_obj(), "-fg", text_body, "-bg", card_bg);
    return path;
  };
  // Primary-coloured buttons of the card (remove, browse, estimate). Their widths line them up;
  // a translation that needs more room widens its button.
  auto primary_button = [&](const std::string& parent, const char* name, const char* key, int height, int padx,
                            int width, const std::function<void()>& command) {
    // The shared arguments bring the name, text, command and card background; only the measures
    // that differ from button to button are set here.
    RoundedButton::Args a = layout::primary_button_args(env, name, key, command, card_bg);
    a.height = height;
    a.radius = 8;
    a.padx = padx;
    // A lower bound, not a fixed width: 155 for the remove button to match the add button, 96 for
    // browse and 215 for the estimate.
    a.min_width = width;
    return std::make_shared<RoundedButton>(tk, parent, std::move(a));
  };

  // A row of its own with a caption and its help badge.
  auto badged_caption = [&](std::string& row, const char* row_name, std::string& label, const char* label_name,
                            const char* key, const char* tip_key) {
    // row and label are references to fields of w, so the first call fills w.row_src_lbl and
    // w.lbl_src. The row has to be assigned before the label and badge, whose paths are built from
    // it.
    row = layout::frame(env, child(inner, row_name), card_bg);
    tk("pack", row, "-fill", "x");
    label = caption(child(row, label_name), key, false);
    tk("pack", label, "-side", "left");
    tk("pack", create_help_badge(env, w, row, tip_key), "-side", "left");
  };

  // Sources caption with its badge.
  badged_caption(w.row_src_lbl, "row_src_lbl", w.lbl_src, "lbl_src", "src_lbl", "tip_src");

  // Source list with its scrollbar, and the add / remove buttons.
  w.row_src = layout::frame(env, child(inner, "row_src"), card_bg);
  tk("pack", w.row_src, "-fill", "x", "-pady", pad(2, 4));
  // The list and its scrollbar share a frame of their own, so that they stay side by side as one
  // block while the button column stands to the right of it.
  const std::string list_wrap = layout::frame(env, child(w.row_src, "list_wrap"), card_bg);
  // Takes the width that the button column leaves over, so a wider window lengthens the visible
  // part of the folder paths and not the buttons.
  tk("pack", list_wrap, "-side", "left", "-fill", "both", "-expand", 1);
  w.list_src = child(list_wrap, "list_src");
  // Three lines high whatever the number of folders; the rest is reached by scrolling. One entry
  // at most can be selected at a time.
  tk("listbox", w.list_src, "-font", ui_font(8).to_obj(), "-bg", env.color("input_bg"), "-fg",
     env.color("input_fg"), "-selectbackground", env.color("btn_accent_bg"), "-selectforeground", "#FFFFFF",
     "-height", 3, "-selectmode", "single", "-bd", 1, "-relief", "solid", "-highlightthickness", 0);
  tk("pack", w.list_src, "-side", "left", "-fill", "both", "-expand", 1);
  const std::string scr_src = child(list_wrap, "scr_src");
  // One half of the link between the two widgets: dragging the scrollbar runs the list's yview
  // command.
  tk("ttk::scrollbar", scr_src, "-orient", "vertical", "-command", w.list_src + " yview");
  tk("pack", scr_src, "-side", "right", "-fill", "y");
  // The other half: the list reports its visible range to the scrollbar. Without it the list would
  // still scroll, but the slider would not follow the mouse wheel or the keys. It is set last
  // because it names the scrollbar, which has to exist by then.
  tk(w.list_src, "configure", "-yscrollcommand", scr_src + " set");

  w.src_btns_col = layout::frame(env, child(w.row_src, "src_btns_col"), card_bg);
  tk("pack", w.src_btns_col, "-side", "left", "-fill", "y", "-padx", pad(8, 0));
  {
    // Written out instead of using primary_button because this button has the accent colours.
    // Height, radius, padding and minimum width repeat the values of the remove button below;
    // change them together to keep the pair aligned.
    RoundedButton::Args a;
    a.name = "btn_add_src";
    a.text = env.text("add_folder_btn");
    a.command = LayoutEnv::call(env.calls._add_source_folder);
    a.bg_color = env.color("btn_accent_bg");
    a.fg_color = "#FFFFFF";
    a.hover_color = env.color("btn_accent_hover");
    a.parent_bg = card_bg;
    a.font = ui_font(8, true);
    a.height = 26;
    a.radius = 8;
    a.padx = 10;
    a.min_width = 155;
    w.btn_add_src = std::make_shared<RoundedButton>(tk, w.src_btns_col, std::move(a));
  }
  // Both buttons fill the column, so when a translation widens one of them the other grows with
  // it.
  tk("pack", w.btn_add_src->path(), "-fill", "x", "-pady", pad(0, 4));
  w.btn_rem_src = primary_button(w.src_btns_col, "btn_rem_src", "remove_folder_btn", 26, 10, 155,
                                 env.calls._remove_source_folder);
  tk("pack", w.btn_rem_src->path(), "-fill", "x");

  // Destination caption with its badge, then the entry and the browse button.
  badged_caption(w.row_dst_lbl, "row_dst_lbl", w.lbl_dst, "lbl_dst", "dst_lbl", "tip_dst");

  w.row_dst = layout::frame(env, child(inner, "row_dst"), card_bg);
  tk("pack", w.row_dst, "-fill", "x", "-pady", pad(2, 4));
  // The entry is tied to var_dst, so a path set through that variable shows up here and typed text
  // goes straight into it.
  w.ent_dst = layout::entry(env, child(w.row_dst, "ent_dst"), env.vars.var_dst, ui_font(8));
  // Runs when the user leaves the field, so a path is saved once and not at each key press.
  layout::bind_action(tk, w.ent_dst, "<FocusOut>", env.calls._save_app_state);
  // The entry takes the spare width of the row, while the browse button after it keeps its own.
  tk("pack", w.ent_dst, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 3);
  w.btn_brw_dst = primary_button(w.row_dst, "btn_brw_dst", "browse", 26, 10, 96, env.calls._browse_dst);
  tk("pack", w.btn_brw_dst->path(), "-side", "left", "-padx", pad(6, 0));

  // Estimate button with the client name.
  w.row_calc = layout::frame(env, child(inner, "row_calc"), card_bg);
  tk("pack", w.row_calc, "-fill", "x", "-pady", pad(2, 3));
  w.btn_calc = primary_button(w.row_calc, "btn_calc", "calc_btn", 27, 12, 215, env.calls._calculate_preflight_metrics);
  tk("pack", w.btn_calc->path(), "-side", "left");
  w.lbl_client_name = caption(child(w.row_calc, "lbl_client_name"), "client_name_lbl", true);
  tk("pack", w.lbl_client_name, "-side", "left", "-padx", pad(10, 4));
  // Works like the destination entry: the text lives in its variable and the state is saved when
  // the field loses the focus.
  w.ent_client_name = layout::entry(env, child(w.row_calc, "ent_client_name"), env.vars.var_client_name, ui_font(8));
  layout::bind_action(tk, w.ent_client_name, "<FocusOut>", env.calls._save_app_state);
  tk("pack", w.ent_client_name, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 3);

  // The estimate line, empty until the first estimate.
  w.lbl_calc_info = child(inner, "lbl_calc_info");
  // Text beyond 500 pixels wraps, and the left justification lines the further lines up with the
  // first. The path is kept in w so that the estimate can be written into it later.
  tk("label", w.lbl_calc_info, "-text", "", "-font", ui_font(8).to_obj(), "-fg", text_body, "-bg", card_bg,
     "-justify", "left", "-wraplength", 500);
  tk("pack", w.lbl_calc_info, "-anchor", "w", "-pady", pad(1, 2));

  // Copy only and dry run, each with its badge; the shutdown option alone below them.
  w.row_opts = layout::frame(env, child(inner, "row_opts"), card_bg);
  tk("pack", w.row_opts, "-fill", "x", "-pady", 1);
  w.chk_copy = layout::check_button(env, child(w.row_opts, "chk_copy"), env.text("copy_only"), ui_font(8),
                                    text_title, env.vars.var_copy_only);
  tk("pack", w.chk_copy, "-side", "left");
  // The 8 on the right separates this badge from the next check box, so that it reads as belonging
  // to the option on its left.
  tk("pack", create_help_badge(env, w, w.row_opts, "tip_copy"), "-side", "left", "-padx", pad(0, 8));
  w.chk_dry = layout::check_button(env, child(w.row_opts, "chk_dry"), env.text("dry_run"), ui_font(8), text_title,
                                   env.vars.var_dry_run);
  tk("pack", w.chk_dry, "-side", "left");
  tk("pack", create_help_badge(env, w, w.row_opts, "tip_dry"), "-side", "left");

  // A child of the card's inner frame and not of row_opts, which puts it on a line of its own. The
  // warning colour sets it apart from the two options above.
  w.chk_shutdown = layout::check_button(env, child(inner, "chk_shutdown"), env.text("shutdown_opt"),
                                        ui_font(8, true), env.color("warning"), env.vars.var_shutdown);
  tk("pack", w.chk_shutdown, "-anchor", "w", "-pady", pad(1, 0));
}

}  // namespace kestrix
