// The curation card: the status line, the four curation buttons that unlock as phases finish and
// the three library tools.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

// Needs w.right_col from build_body. The rows and buttons are packed into the card's inner frame
// in the order of the code, so moving a block moves it on screen.
void build_card_pipeline(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");

  w.card_pipeline = std::make_shared<ModernCard>(
      tk, w.right_col,
      ModernCard::Args{.title = env.text("card_pipeline"), .bg_root = env.color("bg_root"), .card_bg = card_bg,
                       .border_color = env.color("card_border"), .title_color = env.color("btn_accent_hover"),
                       .name = "card_pipeline"});
  tk("pack", w.card_pipeline->path(), "-fill", "x", "-pady", pad(0, 8));
  const std::string inner = w.card_pipeline->inner;

  w.row_pipe_desc = layout::frame(env, child(inner, "row_pipe_desc"), card_bg);
  tk("pack", w.row_pipe_desc, "-fill", "x", "-pady", pad(0, 5));
  w.lbl_curation_status = child(w.row_pipe_desc, "lbl_curation_status");
  tk("label", w.lbl_curation_status, "-text", keep_cjk_blanks(env.text("curation_locked_msg")), "-font",
     ui_font(8, true).to_obj(),
     "-fg", env.color("text_body"), "-bg", card_bg, "-anchor", "w", "-wraplength", 480, "-justify", "left");
  tk("pack", w.lbl_curation_status, "-side", "left");
  // The path is kept because the badge's width is measured below. That call asks for reqwidth, the
  // width the badge requests, since the actual width is not known until the window has been laid
  // out.
  const std::string badge = create_help_badge(env, w, w.row_pipe_desc, "tip_pipe");
  // Packed after the label, so it stands to its right; the "n" anchor holds it at the top of the
  // row when the text runs over several lines.
  tk("pack", badge, "-side", "left", "-anchor", "n");
  // A longer translation wraps within the row, less the badge, so that the badge stays beside the
  // text's first line instead of landing between its lines.
  tk::wrap_to_container(tk, w.lbl_curation_status, w.row_pipe_desc,
                        static_cast<int>(tk.call({"winfo", "reqwidth", badge}).as_int()) + 8, 120, 480);
  tk::set_wrapped_text(tk, w.lbl_curation_status, keep_cjk_blanks(env.text("curation_locked_msg")));

  // Creates one full-width button and packs it at once, so the order of the calls below is the
  // order from top to bottom. fill and hover are palette names, key is a text key, and the two
  // last numbers are the space above and below.
  auto button = [&](const char* name, const char* key, int font_size, const char* fill, const char* fg,
                    const char* hover, int height, const char* state, std::function<void()> command, int pad_above,
                    int pad_below) {
    RoundedButton::Args a;
    a.name = name;
    a.text = env.text(key);
    a.command = std::move(command);
    a.bg_color = env.color(fill);
    // A value starting with "#" is taken as a colour, anything else is looked up in the palette:
    // "#FFFFFF" is used as it stands, "btn_primary_fg" goes through env.color.
    a.fg_color = fg[0] == '#' ? std::string(fg) : env.color(fg);
    a.hover_color = env.color(hover);
    a.disabled_bg = env.color("disabled_bg");
    a.disabled_fg = env.color("disabled_fg");
    a.border_color = env.color("card_border");
    a.parent_bg = card_bg;
    a.font = ui_font(font_size, true);
    a.height = height;
    a.radius = 9;
    a.anchor = "w";
    a.padx = 14;
    a.state = state;
    // The arguments are moved into the button, so a must not be read after this line.
    auto b = std::make_shared<RoundedButton>(tk, inner, std::move(a));
    tk("pack", b->path(), "-fill", "x", "-pady", pad(pad_above, pad_below));
    return b;
  };
  // The address of the callback, not a copy: it is read on each click, so a function assigned
  // after the build still takes effect. In return env.calls must outlive the buttons.
  const std::function<void(const std::string&)>* open_curator = &env.calls._open_curator_window;
  // Makes a command that opens the curator on a given view. The view name is copied into the
  // command, and a click does nothing while the callback is empty.
  auto curator_on = [open_curator](const char* view) {
    return std::function<void()>([open_curator, v = std::string(view)] {
      if (*open_curator) (*open_curator)(v);
    });
  };

  // The four curation buttons start disabled and nothing in this function enables them; whoever
  // unlocks them reaches them through w.
  w.btn_curate_p1 = button("btn_curate_p1", "btn_curate_p1_lbl", 9, "btn_accent_bg", "#FFFFFF", "btn_accent_hover",
                           30, "disabled", LayoutEnv::call(env.calls._open_phase1_curator), 2, 2);
  // Opens the general curator window on one view, while the other three curation buttons have a
  // callback of their own.
  w.btn_curate_lowres = button("btn_curate_lowres", "btn_curate_lowres_lbl", 9, "btn_accent_bg", "#FFFFFF",
                               "btn_accent_hover", 30, "disabled", curator_on("hygiene_faces"), 2, 2);
  w.btn_curate_p2 = button("btn_curate_p2", "btn_curate_p2_lbl", 9, "btn_accent_bg", "#FFFFFF", "btn_accent_hover",
                           32, "disabled", LayoutEnv::call(env.calls._open_phase2_curator), 2, 2);
  w.btn_curate_p3 = button("btn_curate_p3", "btn_curate_p3_lbl", 9, "success", "#FFFFFF", "success_hover", 32,
                           "disabled", LayoutEnv::call(env.calls._open_phase3_curator), 2, 2);
  // The library tools are usable from the start. The space above sets them apart as a group: 2 + 6
  // = 8 between the last curation button and this one, against 2 + 2 = 4 among the curation
  // buttons and 0 + 4 = 4 among the tools.
  w.btn_curator = button("btn_curator", "btn_curator", 8, "btn_primary_bg", "btn_primary_fg", "btn_primary_hover", 30,
                         "normal", curator_on("catalog_all"), 6, 0);
  w.btn_restructure = button("btn_restructure", "btn_restructure", 8, "btn_primary_bg", "btn_primary_fg",
                             "btn_primary_hover", 30, "normal",
                             LayoutEnv::call(env.calls._open_restructure_folders_modal), 4, 0);
  w.btn_bitrot_audit = button("btn_bitrot_audit", "btn_bitrot_audit", 8, "btn_primary_bg", "btn_primary_fg",
                              "btn_primary_hover", 30, "normal",
                              LayoutEnv::call(env.calls._start_bitrot_integrity_audit), 4, 0);
}

}  // namespace kestrix
