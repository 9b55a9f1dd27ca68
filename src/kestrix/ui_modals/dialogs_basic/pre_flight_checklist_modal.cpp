/*
 * Builds the summary window, keeps its start button in step with the ticks and runs the caller's
 * callback on confirmation. The constructor copies the language, profile and archive count out of
 * the request first, because the window height and the widgets both depend on them. Building
 * stores the paths of the value labels, banner and buttons in members, and the later handlers
 * reach the widgets through those paths. Confirming destroys the window before the callback runs;
 * Cancel and the title bar's close button destroy it without calling anything.
 */
#include "kestrix/ui_modals/dialogs_basic/pre_flight_checklist_modal.hpp"

#include <algorithm>

#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/least_size.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"

namespace kestrix {

// The pointer returned is good only while the window exists. The window frees the object, so the
// caller must not delete it.
PreFlightChecklistModal* PreFlightChecklistModal::open(tk::Interp& tk, PreflightChecklistRequest request,
                                                       const platform::VolumeSpaceProvider& volumes) {
  return new PreFlightChecklistModal(tk, std::move(request), volumes);
}

// The base class is initialized before the members, so `request.parent` is read before `request`
// is moved into `req_`. From then on the request has to be reached through `req_`.
PreFlightChecklistModal::PreFlightChecklistModal(tk::Interp& tk, PreflightChecklistRequest request,
                                                 const platform::VolumeSpaceProvider& volumes)
    : ModalDialog(tk, request.parent), req_(std::move(request)) {
  // These three are set before the calls below because banner_shown() reads the profile and the
  // archive count, and t_drawn needs the language.
  lang = req_.lang;
  profile = req_.profile;
  archive_count = req_.archive_count;
  tk_("wm", "title", path(), t_drawn(lang, "pf_win_title"));
  tk_(path(), "configure", "-background", color(req_.theme, "bg_root"));
  tk_("wm", "resizable", path(), 0, 0);
  // The title bar's close button does what Cancel does.
  tk_("wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] { _cancel(); }));
  // Arranged before _center_modal, whose "update idletasks" gives Tk an idle turn in which a new
  // top-level can be mapped.
  grab_when_mapped();
  _center_modal();
  _build_ui(volumes);
  tk::apply_classic_looks(tk_, path(), tk::classic_looks_of(req_.theme));
}

void PreFlightChecklistModal::_center_modal() {
  tk_("update", "idletasks");
  const int w = 740;
  // The banner needs 75 pixels more. The height is decided here before the banner is built, so
  // both places have to use banner_shown(); the window cannot be resized to make up a difference.
  const int h = banner_shown() ? 695 : 620;
  if (!req_.parent.empty()) {
    tk_("wm", "geometry", path(), center_geometry_on_monitor(WidgetRef(tk_, req_.parent), w, h, 16));
    return;
  }
  // Without a parent the window is centered on the screen: 1920x1080 without a banner gives x =
  // (1920 - 740) / 2 = 590 and y = (1080 - 620) / 2 = 230, so "740x620+590+230". On a screen
  // narrower or lower than the window the halves turn negative and are held at 0, which keeps the
  // top left corner visible.
  const long long sw = tk_.call({"winfo", "screenwidth", path()}).as_int();
  const long long sh = tk_.call({"winfo", "screenheight", path()}).as_int();
  const long long x = std::max(0LL, (sw - w) / 2);
  const long long y = std::max(0LL, (sh - h) / 2);
  tk_("wm", "geometry", path(), std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                    std::to_string(y));
}

// Builds from top to bottom: header, summary rows, optional banner, confirmations, buttons. The
// packing order matters as well as the creation order, since Tk hands out the room in the order in
// which widgets are packed.
void PreFlightChecklistModal::_build_ui(const platform::VolumeSpaceProvider& volumes) {
  const Palette& c = req_.theme;
  const bool is_dark = c.name() == "Dark";
  const tk::Obj relief = is_dark ? "solid" : "groove";
  const int bd = is_dark ? 1 : 2;
  const tk::Obj card = color(c, "card_bg");

  const std::string header = child("header");
  tk_("frame", header, "-bg", card, "-padx", 18, "-pady", 12, "-bd", bd, "-relief", relief);
  tk_("pack", header, "-fill", "x");
  // The title and the line under it wrap at the header's width inside its padding and border
  // rather than run past its edge.
  auto wrap_in_header = [&](const std::string& label, const std::string& text) {
    // The room taken off the header's width is its own margin on both sides plus the label's
    // margins. Both are measured from the widgets, so a change of padding or border above needs no
    // change here.
    tk::wrap_to_container(tk_, label, header, 2 * static_cast<int>(tk::frame_margin(tk_, header)) + tk::label_margins(tk_, label));
    tk::set_wrapped_text(tk_, label, text);
  };
  tk_("label", header + ".title", "-text", t_drawn(lang, "pf_hdr_title"), "-font", font(11, true), "-fg",
      color(c, "btn_accent_bg"), "-bg", card, "-justify", "left");
  wrap_in_header(header + ".title", t_drawn(lang, "pf_hdr_title"));
  tk_("pack", header + ".title", "-anchor", "w");
  tk_("label", header + ".sub", "-text", keep_cjk_blanks(t_drawn(lang, "pf_hdr_sub")), "-font", font(9), "-fg", color(c, "text_body"),
      "-bg", card, "-justify", "left");
  wrap_in_header(header + ".sub", keep_cjk_blanks(t_drawn(lang, "pf_hdr_sub")));
  tk_("pack", header + ".sub", "-anchor", "w", "-pady", tk::Obj::list({2, 0}));

  const std::string body = child("body");
  tk_("frame", body, "-bg", color(c, "bg_root"), "-padx", 18, "-pady", 10);
  tk_("pack", body, "-fill", "both", "-expand", 1);

  // The volume is measured once, while the window is being built; the figures shown do not follow
  // later changes on the disk.
  const DestinationSpace space = measure_destination_space(req_.dst, volumes);
  const std::string info = body + ".info";
  tk_("labelframe", info, "-text", t_drawn(lang, "pf_info_box"), "-font", font(9, true), "-fg", color(c, "text_title"),
      "-bg", card, "-bd", bd, "-relief", relief, "-padx", 12, "-pady", 8);
  tk_("pack", info, "-fill", "x", "-pady", tk::Obj::list({0, 10}));
  struct Row {
    const char* caption;
    std::string value;
    bool warn;
  };
  const Row rows[5] = {
      {"pf_lbl_src", preflight_sources_text(req_.src_dirs, lang), false},
      {"pf_lbl_dst", req_.dst, false},
      {"pf_lbl_space", preflight_space_text(space, lang), space.low},
      {"pf_lbl_mode", preflight_mode_text(req_.copy_only, req_.dry_run, lang), false},
      {"pf_lbl_scope", preflight_formats_text(req_.target_exts), false},
  };
  // The captions' column: 22 characters, wider where a caption of the language needs more (the
  // values give up that room), so that no caption loses its end.
  const tk::Obj cap_font = font(8, true);
  // Held at 1 or more because it is the divisor below.
  const int zero_px = std::max(1, tk::text_width_px(tk_, cap_font, "0"));
  int cap_chars = 22;
  for (const Row& r : rows) {
    // Turns pixels into whole characters with one to spare at an exact fit: a caption of 150
    // pixels with a 6 pixel zero gives (150 + 6) / 6 = 26, not 25. A label's -width counts in
    // widths of "0", hence that unit.
    cap_chars = std::max(cap_chars, (tk::text_width_px(tk_, cap_font, t_drawn(lang, r.caption)) + zero_px) / zero_px);
  }
  // Each character beyond 22 is taken from the values: 26 characters of 6 pixels leave 460 - 4 * 6
  // = 436. Below 200 the values give up no more, so they stay readable beside a very long caption.
  const int value_wrap = std::max(200, 460 - (cap_chars - 22) * zero_px);
  for (int i = 0; i < 5; ++i) {
    const std::string row = info + ".row" + std::to_string(i);
    tk_("frame", row, "-bg", card);
    tk_("pack", row, "-fill", "x", "-pady", 2);
    tk_("label", row + ".cap", "-text", t_drawn(lang, rows[i].caption), "-font", font(8, true), "-fg",
        color(c, "text_title"), "-bg", card, "-width", cap_chars, "-anchor", "w");
    tk_("pack", row + ".cap", "-side", "left");
    // The index follows the order of `rows`, so reordering the rows also changes which value each
    // entry of row_values names.
    row_values[i] = row + ".val";
    tk_("label", row_values[i], "-text", rows[i].value, "-font", font(8, rows[i].warn), "-fg",
        color(c, rows[i].warn ? "btn_danger_bg" : "text_body"), "-bg", card, "-anchor", "w", "-wraplength", value_wrap,
        "-justify", "left");
    tk::set_wrapped_text(tk_, row_values[i], rows[i].value);
    tk_("pack", row_values[i], "-side", "left", "-fill", "x", "-expand", 1);
  }

  // Without a banner the paths `banner`, `lbl_music_notice` and `lbl_archive_line` stay empty.
  // With one, each of the two lines appears on its own condition, so either can stand alone.
  if (banner_shown()) {
    const tk::Obj banner_bg = is_dark ? "#3B2506" : "#FEF3C7";
    banner = body + ".banner";
    tk_("frame", banner, "-bg", banner_bg, "-highlightthickness", 1, "-highlightbackground", "#F59E0B",
        "-highlightcolor", "#F59E0B", "-padx", 12, "-pady", 8);
    tk_("pack", banner, "-fill", "x", "-pady", tk::Obj::list({0, 10}));
    if (is_audio_prof()) {
      lbl_music_notice = banner + ".music";
      tk_("label", lbl_music_notice, "-text", t_drawn(lang, "pf_audio_archive_warn"), "-font", font(8, true), "-fg",
          is_dark ? "#FDE68A" : "#92400E", "-bg", banner_bg, "-wraplength", 670, "-justify", "left", "-anchor", "w");
      tk::set_wrapped_text(tk_, lbl_music_notice, t_drawn(lang, "pf_audio_archive_warn"));
      tk_("pack", lbl_music_notice, "-fill", "x");
    }
    if (archive_count > 0) {
      lbl_archive_line = banner + ".archives";
      tk_("label", lbl_archive_line, "-text", t_drawn(lang, "pf_archive_detected_warn", {{"n", static_cast<std::int64_t>(archive_count)}}),
          "-font", font(8, true), "-fg", is_dark ? "#FCA5A5" : "#DC2626", "-bg", banner_bg, "-wraplength", 670,
          "-justify", "left", "-anchor", "w");
      tk::set_wrapped_text(tk_, lbl_archive_line,
                           t_drawn(lang, "pf_archive_detected_warn", {{"n", static_cast<std::int64_t>(archive_count)}}));
      // The gap of 4 pixels separates this line from the audio notice; when that notice is absent
      // the line starts at the top of the banner.
      tk_("pack", lbl_archive_line, "-fill", "x", "-pady", tk::Obj::list({is_audio_prof() ? 4 : 0, 0}));
    }
  }

  const std::string warn = body + ".warn";
  tk_("labelframe", warn, "-text", t_drawn(lang, "pf_warn_box"), "-font", font(9, true), "-fg", color(c, "warning"),
      "-bg", card, "-bd", bd, "-relief", relief, "-padx", 12, "-pady", 8);
  tk::BooleanVar* vars[4] = {&var_c1, &var_c2, &var_c3, &var_c4};
  // One command serves all four boxes, as the check reads every variable again and does not need
  // to know which box changed.
  const std::string validate = command([this] { _validate_checks(); });
  // The boxes start ticked and the confirm button is created in its normal state, so the two agree
  // without a first call of _validate_checks. Starting a box unticked would need that call once
  // the button exists.
  for (int i = 0; i < 4; ++i) {
    *vars[i] = tk::BooleanVar(tk_, true);
    const std::string box = warn + ".c" + std::to_string(i + 1);
    tk_("checkbutton", box, "-text", t_drawn(lang, "pf_c" + std::to_string(i + 1)), "-variable", vars[i]->name(),
        "-font", font(8, true), "-fg", color(c, "text_title"), "-bg", card, "-selectcolor", color(c, "input_bg"),
        "-activebackground", card, "-activeforeground", color(c, "text_title"), "-anchor", "w", "-justify", "left",
        "-wraplength", 630, "-command", validate);
    tk::set_wrapped_text(tk_, box, t_drawn(lang, "pf_c" + std::to_string(i + 1)));
    tk_("pack", box, "-fill", "x", "-pady", 3);
  }

  const std::string btn_row = body + ".btn_row";
  tk_("frame", btn_row, "-bg", color(c, "bg_root"));
  btn_confirm = btn_row + ".confirm";
  tk_("button", btn_confirm, "-text", t_drawn(lang, "pf_btn_confirm"), "-font", font(10, true), "-bg",
      color(c, "success"), "-fg", "#FFFFFF", "-relief", "raised", "-bd", 2, "-padx", 18, "-pady", 6, "-cursor",
      "hand2", "-command", command([this] { _confirm(); }));
  // Packed to the right first, so it takes the outer edge and Cancel lands to its left.
  tk_("pack", btn_confirm, "-side", "right");
  btn_cancel = btn_row + ".cancel";
  tk_("button", btn_cancel, "-text", t_drawn(lang, "pf_btn_cancel"), "-font", font(9), "-bg",
      color(c, "btn_primary_bg"), "-fg", color(c, "btn_primary_fg"), "-relief", "raised", "-bd", 2, "-padx", 14,
      "-pady", 6, "-cursor", "hand2", "-command", command([this] { _cancel(); }));
  tk_("pack", btn_cancel, "-side", "right", "-padx", 8);
  // The button row is packed before the expanding box so that it keeps its place at the bottom.
  tk_("pack", btn_row, "-side", "bottom", "-fill", "x");
  tk_("pack", warn, "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({0, 10}));
}

// Runs after Tk has written the clicked box's variable, so the values read are the new ones.
// Unticking a single box is enough to disable the button, and ticking it again restores it.
void PreFlightChecklistModal::_validate_checks() {
  const bool all = var_c1.get() && var_c2.get() && var_c3.get() && var_c4.get();
  if (all) {
    tk_(btn_confirm, "configure", "-state", "normal", "-bg", color(req_.theme, "success"));
  } else {
    // A disabled button does not run its command. _confirm does not look at the ticks itself, so
    // this state is what holds the start back.
    tk_(btn_confirm, "configure", "-state", "disabled", "-bg", color(req_.theme, "btn_primary_bg"));
  }
}

void PreFlightChecklistModal::_confirm() {
  // A second call after the window has gone ends here, so the callback runs at most once.
  if (!alive()) return;
  release_grab();
  // The grab and the window go first, so that whatever the callback opens does not meet this
  // dialog still holding the input. The object outlives this call until an idle turn, which is why
  // `req_` can still be read below.
  destroy_window();
  if (req_.on_confirm) {
    // The local copy keeps the function alive if the callback lets Tk process events: an idle turn
    // can then free this dialog, and `req_` with it, while the callback is still running.
    auto callback = req_.on_confirm;
    callback();
  }
}

}  // namespace kestrix
