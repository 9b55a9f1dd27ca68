/*
 * Repaints the widgets of the main window from one palette, in a single top-to-bottom run on the
 * calling thread. The small Pass helper turns option lists into Tk configure calls and decides
 * what happens when a widget is absent: some kinds of call skip it, others let the error end the
 * run. Rounded buttons and cards are objects with their own config method, so they take option
 * lists instead of Tk paths. The paused and unlocked flags in the environment choose between
 * colours, and its callbacks repaint the parts that the application object looks after.
 */
#include "kestrix/app_main_mixins/display_state/display_theme.hpp"

#include <vector>

#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

namespace {

using Opts = std::vector<std::pair<const char*, std::string>>;

// Lives for one run and keeps references to the environment and its interpreter, so it must not
// outlast them.
class Pass {
 public:
  Pass(ThemePassEnv& env) : env_(env), tk_(env.tk) {}

  std::string c(std::string_view key) const { return std::string(env_.palette.at(key)); }
  bool dark() const { return env_.current_theme == "Dark"; }
  // An empty path stands for a widget that was not built and is answered without asking Tk. For a
  // destroyed widget "winfo exists" answers 0 instead of raising an error, which makes this a
  // usable test beforehand.
  bool exists(const std::string& path) const {
    return !path.empty() && tk_.call({"winfo", "exists", path}).as_bool();
  }

  // A plain widget, used without a test.
  void configure(const std::string& path, const Opts& opts) {
    // Option names are stored without their dash, which is added here: {"bg", "#111111"} becomes
    // the words path, configure, -bg, #111111. All options of a widget go out in one call.
    std::vector<tk::Obj> words{path, "configure"};
    for (const auto& [name, value] : opts) {
      words.emplace_back(std::string("-") + name);
      words.emplace_back(value);
    }
    tk_.call(words);
  }
  // A plain widget that may be missing or destroyed.
  void configure_if(const std::string& path, const Opts& opts) {
    if (exists(path)) configure(path, opts);
  }
  void button(const std::shared_ptr<RoundedButton>& b, WidgetOptions opts, bool required) {
    if (!b) {
      // Raised as a TclError so that callers meet a missing required button as the same kind of
      // error as a failed Tk command.
      if (required) throw tk::TclError("the main window has no such button");
      return;
    }
    // Only optional buttons are tested for having been destroyed; a required one goes straight to
    // its config.
    if (!required && !b->exists()) return;
    b->config(std::move(opts));
  }
  // The title colour is the caller's choice, the other three colours come from the palette. A card
  // that is null or destroyed is skipped.
  void card(const std::shared_ptr<ModernCard>& card, const std::string& title_colour) {
    if (!card || !card->exists()) return;
    card->config({{"bg_root", c("bg_root")}, {"bg", c("card_bg")}, {"border", c("card_border")}, {"fg", title_colour}});
  }

 private:
  ThemePassEnv& env_;
  tk::Interp& tk_;
};

}  // namespace

// The same six values are written out in DisplayStateMixin::_apply_log_tag_colours, which colours
// the tags when the pane is created. Change both together, or the log's colours will differ before
// and after a theme switch.
LogTagColours log_tag_colours(bool dark) {
  if (dark) return {"#00FF66", "#FF4D4D", "#FFD60A"};
  return {"#059669", "#DC2626", "#B45309"};
}

void apply_theme_pass(ThemePassEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  Pass p(env);
  const std::string bg_root = p.c("bg_root"), card_bg = p.c("card_bg"), card_border = p.c("card_border");
  const std::string text_title = p.c("text_title"), text_body = p.c("text_body");
  const std::string input_bg = p.c("input_bg"), input_fg = p.c("input_fg");

  // Root window, header, brand box.
  p.configure(env.root, {{"bg", bg_root}});
  p.configure(w.header, {{"bg", card_bg}});
  p.configure_if(w.brand_box, {{"bg", card_bg}});
  // Header logo over the header colour.
  if (env.load_and_render_header_logo) env.load_and_render_header_logo(card_bg);
  // Brand separator, subtitle, version pill.
  p.configure_if(w.brand_sep, {{"bg", card_border}});
  p.configure_if(w.lbl_brand_sub, {{"bg", card_bg}, {"fg", text_title}});
  p.configure_if(w.version_pill, {{"bg", input_bg}, {"highlightbackground", card_border}});
  // Bars and columns (the column's viewport follows its background).
  p.configure(w.top_ctrls, {{"bg", card_bg}});
  p.configure(w.body, {{"bg", bg_root}});
  if (env.configure_left_col) {
    env.configure_left_col({{"bg", bg_root}});
  } else {
    p.configure(w.left_col, {{"bg", bg_root}});
  }
  p.configure(w.right_col, {{"bg", bg_root}});
  p.configure(w.bottom_bar, {{"bg", card_bg}});
  // Row frames.
  for (const std::string* row : {&w.row_rollback, &w.row_src, &w.row_dst, &w.row_calc, &w.row_opts, &w.coll_row,
                                 &w.row_media_types, &w.prof_btn_frame, &w.row_p1_desc, &w.row_src_lbl,
                                 &w.row_dst_lbl, &w.row_pipe_desc, &w.status_line, &w.src_btns_col}) {
    // Rows that were not built are passed over, so one list serves whichever of them the window
    // has.
    p.configure_if(*row, {{"bg", card_bg}});
  }
  // Cards; the live-diagnostics tiles inside the same guard as their card.
  const std::string accent_hover = p.c("btn_accent_hover"), success = p.c("success");
  for (const auto* card : {&w.card_dirs, &w.card_profile, &w.card_pipeline, &w.card_log}) p.card(*card, accent_hover);
  // The tiles are configured without a test of their own; the card's existence stands for theirs.
  if (w.card_live_diag && w.card_live_diag->exists()) {
    p.card(w.card_live_diag, success);
    for (const auto& [key, tile] : w._diag_tile_widgets) {
      // The counter's accent belongs to the tile, which carries one colour for the dark theme and
      // one for the others; everything else on the tile comes from the palette.
      const std::string accent = p.dark() ? tile.dark_color : tile.light_color;
      p.configure(tile.frame, {{"bg", input_bg}, {"highlightbackground", card_border}, {"highlightcolor", card_border}});
      p.configure(tile.val_row, {{"bg", input_bg}});
      p.configure(tile.lbl_title, {{"bg", input_bg}, {"fg", text_body}});
      p.configure(tile.lbl_cnt, {{"bg", input_bg}, {"fg", accent}});
      p.configure(tile.lbl_sz, {{"bg", input_bg}, {"fg", text_title}});
    }
  }
  p.card(w.card_phase1, success);
  // Header labels.
  p.configure(w.lbl_app_title, {{"bg", card_bg}, {"fg", text_title}});
  p.configure(w.lbl_theme_title, {{"bg", card_bg}, {"fg", text_body}});
  p.configure(w.lbl_lang_title, {{"bg", card_bg}, {"fg", text_body}});
  // Header and run-bar buttons.
  const std::string primary_bg = p.c("btn_primary_bg"), primary_fg = p.c("btn_primary_fg");
  const std::string primary_hover = p.c("btn_primary_hover"), accent_bg = p.c("btn_accent_bg");
  const std::string disabled_bg = p.c("disabled_bg"), disabled_fg = p.c("disabled_fg");
  // Builds the options of one rounded button. parent_bg is the card colour in each case, the
  // surface colour behind the button. With both flags set the list has seven entries; with
  // neither, as for btn_add_src, it has four: bg, fg, hover_bg and parent_bg.
  auto coloured = [&](const std::string& bg, const std::string& fg, const std::string& hover, bool with_disabled,
                      bool with_border) {
    WidgetOptions o{{"bg", bg}, {"fg", fg}, {"hover_bg", hover}};
    if (with_disabled) {
      o.push_back({"disabled_bg", disabled_bg});
      o.push_back({"disabled_fg", disabled_fg});
    }
    if (with_border) o.push_back({"border_color", card_border});
    o.push_back({"parent_bg", card_bg});
    return o;
  };
  // The neutral look, sharing the primary colours; the flags go through to coloured unchanged.
  auto primary = [&](bool with_disabled, bool with_border) {
    return coloured(primary_bg, primary_fg, primary_hover, with_disabled, with_border);
  };
  p.button(w.btn_dedup, coloured(accent_bg, "#FFFFFF", accent_hover, false, true), false);
  p.button(w.btn_manual, primary(false, true), true);
  p.button(w.btn_updates, primary(false, true), false);
  p.button(w.btn_history, primary(true, true), true);
  p.button(w.btn_rollback, coloured(p.c("btn_danger_bg"), "#FFFFFF", p.c("btn_danger_hover"), true, false), true);
  // Labels of the body and the status line.
  for (const std::string* l : {&w.lbl_footer, &w.lbl_status, &w.lbl_src, &w.lbl_dst, &w.lbl_calc_info}) {
    p.configure(*l, {{"bg", card_bg}, {"fg", text_body}});
  }
  p.configure(w.lbl_prof, {{"bg", card_bg}, {"fg", text_title}});
  p.configure(w.lbl_struct_dynamic, {{"bg", card_bg}, {"fg", text_title}});
  p.configure(w.lbl_cname, {{"bg", card_bg}, {"fg", text_body}});
  p.configure(w.lbl_p1_desc, {{"bg", card_bg}, {"fg", text_body}});
  // The status text takes the success colour once curations are unlocked, so the flag in the
  // environment must be current when the pass starts.
  p.configure(w.lbl_curation_status, {{"bg", card_bg}, {"fg", env.curations_unlocked ? success : text_body}});
  // Inputs.
  p.configure(w.list_src, {{"bg", input_bg}, {"fg", input_fg}, {"selectbackground", accent_bg}});
  // The insertion cursor takes the text colour, so it stands out from the field's background as
  // the text does. The same list serves the four entry fields.
  const Opts entry{{"bg", input_bg}, {"fg", input_fg}, {"insertbackground", input_fg}};
  p.configure(w.ent_dst, entry);
  p.configure_if(w.lbl_client_name, {{"bg", card_bg}, {"fg", text_body}});
  p.configure_if(w.ent_client_name, entry);
  p.configure(w.ent_coll_suffix, entry);
  p.configure(w.lbl_imm_root, {{"bg", card_bg}, {"fg", accent_hover}});
  // The log pane and its tags (their fonts stay).
  p.configure(w.txt_log, {{"bg", input_bg}, {"fg", input_fg}});
  const LogTagColours tags = log_tag_colours(p.dark());
  tk(w.txt_log, "tag", "configure", "log_success", "-foreground", tags.success);
  tk(w.txt_log, "tag", "configure", "log_error", "-foreground", tags.error);
  tk(w.txt_log, "tag", "configure", "log_warn", "-foreground", tags.warn);
  // Cinema rows.
  p.configure_if(w.row_cinema_opts, {{"bg", card_bg}});
  p.configure_if(w.row_cinema_sub_key, {{"bg", card_bg}});
  p.configure_if(w.lbl_opensub_key, {{"bg", card_bg}, {"fg", text_body}});
  p.configure_if(w.ent_opensub_key, entry);
  // Check buttons.
  auto check = [&](const std::string& fg) {
    return Opts{{"bg", card_bg}, {"fg", fg}, {"selectcolor", input_bg}, {"activebackground", card_bg}, {"activeforeground", fg}};
  };
  for (const std::string* chk : {&w.chk_copy, &w.chk_dry, &w.chk_photos, &w.chk_videos, &w.chk_cinema_nfo,
                                 &w.chk_cinema_online, &w.chk_exec_p1, &w.chk_exec_p2, &w.chk_exec_p3}) {
    p.configure_if(*chk, check(text_title));
  }
  // Kept out of the list above because its text takes the warning colour instead of the title
  // colour.
  p.configure_if(w.chk_shutdown, check(p.c("warning")));
  // Folder, tool and curator buttons.
  p.button(w.btn_add_src, coloured(accent_bg, "#FFFFFF", accent_hover, false, false), true);
  for (const auto* b : {&w.btn_rem_src, &w.btn_brw_dst, &w.btn_calc, &w.btn_curator, &w.btn_restructure,
                        &w.btn_bitrot_audit}) {
    p.button(*b, primary(true, true), false);
  }
  // Curation and execute buttons.
  for (const auto* b : {&w.btn_curate_p1, &w.btn_curate_lowres, &w.btn_curate_p2}) {
    p.button(*b, coloured(accent_bg, "#FFFFFF", accent_hover, true, true), false);
  }
  p.button(w.btn_curate_p3, coloured(success, "#FFFFFF", p.c("success_hover"), true, true), false);
  p.button(w.btn_execute_org, coloured(success, "#FFFFFF", p.c("success_hover"), true, false), false);
  // Run controls; the pause button by its state.
  if (env.is_paused) {
    // While paused the button has the accent look. Otherwise it is amber with fixed values outside
    // the palette, and only its text depends on the theme: white on dark, #0F172A on the others.
    p.button(w.btn_pause_resume, coloured(accent_bg, "#FFFFFF", accent_hover, true, false), false);
  } else {
    p.button(w.btn_pause_resume, coloured("#F59E0B", p.dark() ? "#FFFFFF" : "#0F172A", "#FBBF24", true, false), false);
  }
  // The cancel button's reds are fixed too, so it looks the same under each palette apart from its
  // disabled and parent colours.
  p.button(w.btn_cancel_exec, coloured("#DC2626", "#FFFFFF", "#EF4444", true, false), false);
  p.button(w.btn_resume_cancelled, coloured(accent_bg, "#FFFFFF", accent_hover, true, false), false);
  // Help badges.
  for (const std::string& badge : w.help_icons) p.configure_if(badge, {{"bg", card_bg}, {"fg", accent_hover}});
  // Profile buttons: selected and unselected colours of the new palette.
  if (env.refresh_profile_buttons) env.refresh_profile_buttons();
  // Hover and focus-ring colours of the classic widgets (check boxes, entries, lists).
  tk::apply_classic_looks(tk, env.root, tk::classic_looks_of(env.palette));
}

}  // namespace kestrix
