#include "kestrix/ui_modals/restructure_modal/restructure_folders_modal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

std::string trimmed(std::string_view s) { return std::string(unicode_strip(s)); }

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(win_extended_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out = digits.substr(0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) out += "," + digits.substr(i, 3);
  return n < 0 ? "-" + out : out;
}

RestructureFoldersModal* g_latest = nullptr;

bool window_alive(const RestructureRunState& run) { return run.window != nullptr && run.window->alive(); }

}  // namespace

std::string restructure_default_folder(const std::string& dst_text, const std::string& coll_suffix_text) {
  const std::string dst_cur = trimmed(dst_text);
  const std::string coll_suf = sanitize_clean_name(trimmed(coll_suffix_text), "media");
  if (dst_cur.empty()) return {};
  const std::string cand_c = join_path(dst_cur, "Kestrix " + coll_suf);
  return is_directory(cand_c) ? clean_display_path(cand_c) : dst_cur;
}

int restructure_initial_layout(const std::string& profile, std::optional<int> struct_index) {
  if (profile != "photos" || !struct_index) return 0;
  return restructure::clamp_layout(*struct_index);
}

double restructure_progress_pct(std::int64_t done_n, std::int64_t tot_n) {
  return tot_n > 0 ? static_cast<double>(done_n) / static_cast<double>(tot_n) * 100.0 : 100.0;
}

std::string restructure_progress_line(std::int64_t done_n, std::int64_t tot_n, double pct, const std::string& eta_info) {
  return fmt::format("{}/{} ({:.1f}%) | {}", grouped(done_n), grouped(tot_n), pct, eta_info);
}

std::string restructure_description(tk::Interp& tk, const std::string& text, const tk::Obj& font) {
  return keep_cjk_blanks(tk::break_text_lines(
      text, RESTRUCTURE_DESC_WRAP_PX, [&](std::string_view piece) { return tk::text_width_px(tk, font, std::string(piece)); }));
}

RestructureFoldersModal* RestructureFoldersModal::open(RestructureWindowHost& app) {
  g_latest = new RestructureFoldersModal(app);
  return g_latest;
}

RestructureFoldersModal* RestructureFoldersModal::latest() { return g_latest; }

RestructureFoldersModal::RestructureFoldersModal(RestructureWindowHost& host)
    : ModalDialog(host.interp(), host.main_window()), app(host), palette(host.palette()) {
  run->window = this;
  ui_font = std::string(get_ui_font_family(app.current_lang()));
  const std::string parent = app.main_window().empty() ? "." : app.main_window();
  tk_("wm", "title", path(), app.t("restruct_title"));
  tk_(path(), "configure", "-background", color(palette, "bg_root"));
  tk_("wm", "geometry", path(), center_geometry_on_monitor(WidgetRef(tk_, parent), 660, 475));
  tk_("wm", "transient", path(), parent);
  grab_when_mapped();
  tk_("wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] { _on_close_modal(); }));

  var_folder = tk::StringVar(tk_, restructure_default_folder(app.dst_text(), app.coll_suffix_text()));
  var_layout = tk::StringVar(tk_, std::to_string(restructure_initial_layout(app.profile_text(), app.struct_index())));
  var_dry = tk::BooleanVar(tk_, false);
  _build_ui();
  // Larger than 660 x 475 only as far as the texts of the language need (Cancel and Apply stay whole).
  const std::string fitted = fitted_geometry_on_monitor(tk_, path(), WidgetRef(tk_, parent), 660, 475);
  if (fitted != tk_.eval("wm", "geometry", path())) tk_("wm", "geometry", path(), fitted);
  // The window shrinks no further than its content asks (600 x 440 at least), so that Cancel and
  // Apply stay in view in every language. A few pixels of width to spare keep the heading, which
  // wraps at the body's width, in the lines it has now.
  tk_("update", "idletasks");
  const long long min_w = std::max<long long>(600, tk_.call({"winfo", "reqwidth", path()}).as_int() + 4);
  const long long min_h = std::max<long long>(440, tk_.call({"winfo", "reqheight", path()}).as_int());
  tk_("wm", "minsize", path(), min_w, min_h);
  tk::apply_classic_looks(tk_, path(), tk::classic_looks_of(palette));
}

RestructureFoldersModal::~RestructureFoldersModal() {
  run->window = nullptr;
  if (g_latest == this) g_latest = nullptr;
  btn_pick.reset();
  btn_apply.reset();
  btn_cancel.reset();
}

tk::Obj RestructureFoldersModal::ui(int size, bool bold) const {
  return FontDesc(ui_font, size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

void RestructureFoldersModal::_build_ui() {
  const Palette& c = palette;
  const tk::Obj bg = color(c, "bg_root");
  const std::string body = child("body");
  tk_("frame", body, "-bg", bg, "-padx", 18, "-pady", 14);
  tk_("pack", body, "-fill", "both", "-expand", 1);

  lbl_heading = body + ".heading";
  tk_("label", lbl_heading, "-text", app.t("btn_restructure"), "-font", ui(12, true), "-bg", bg, "-fg",
      color(c, "btn_accent_hover"), "-anchor", "w", "-justify", "left", "-wraplength", 660 - 2 * 18 - 4);
  tk_("pack", lbl_heading, "-fill", "x");
  // A long heading (a longer language) wraps within the body and its padding instead of being cut.
  tk::wrap_to_container(tk_, lbl_heading, body, 2 * 18 + 4);
  tk::set_wrapped_text(tk_, lbl_heading, app.t("btn_restructure"));
  lbl_desc = body + ".desc";
  tk_("label", lbl_desc, "-text", restructure_description(tk_, app.t("restruct_desc"), ui(9)), "-font", ui(9), "-bg", bg, "-fg", color(c, "text_body"),
      "-anchor", "w", "-justify", "left", "-wraplength", RESTRUCTURE_DESC_WRAP_PX);
  tk_("pack", lbl_desc, "-fill", "x", "-pady", tk::Obj::list({4, 12}));
  lbl_folder = body + ".folder_lbl";
  tk_("label", lbl_folder, "-text", app.t("restruct_folder_lbl"), "-font", ui(9, true), "-bg", bg, "-fg",
      color(c, "text_title"), "-anchor", "w");
  tk_("pack", lbl_folder, "-fill", "x");

  const std::string row_dir = body + ".row_dir";
  tk_("frame", row_dir, "-bg", bg);
  tk_("pack", row_dir, "-fill", "x", "-pady", tk::Obj::list({3, 12}));
  ent_dir = row_dir + ".ent_dir";
  tk_("entry", ent_dir, "-textvariable", var_folder.name(), "-font", ui(9), "-bg", color(c, "input_bg"), "-fg",
      color(c, "text_title"), "-insertbackground", color(c, "text_title"), "-relief", "solid", "-bd", 1);
  tk_("pack", ent_dir, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 4, "-padx", tk::Obj::list({0, 8}));
  // Every button of the window: a border in the card colour on the root background, a bold label.
  auto button_args = [&](const char* name, std::string text, std::function<void()> command,
                         std::string_view bg_color, std::string_view fg_color, std::string_view hover_color,
                         int font_size, int height, double radius, int padx) {
    RoundedButtonArgs a;
    a.text = std::move(text);
    a.command = std::move(command);
    a.bg_color = bg_color;
    a.fg_color = fg_color;
    a.hover_color = hover_color;
    a.border_color = c.at("card_border");
    a.parent_bg = c.at("bg_root");
    a.font = FontDesc(ui_font, font_size, {"bold"});
    a.height = height;
    a.radius = radius;
    a.padx = padx;
    a.name = name;
    return a;
  };
  RoundedButtonArgs pick = button_args("btn_pick", app.t("browse"), [this] { _pick_folder(); }, c.at("btn_primary_bg"),
                                       c.at("btn_primary_fg"), c.at("btn_primary_hover"), 9, 28, 7, 12);
  btn_pick = std::make_shared<RoundedButton>(tk_, row_dir, std::move(pick));
  tk_("pack", btn_pick->path(), "-side", "right");

  lbl_layout = body + ".layout_lbl";
  tk_("label", lbl_layout, "-text", app.t("restruct_layout_lbl"), "-font", ui(9, true), "-bg", bg, "-fg",
      color(c, "text_title"), "-anchor", "w");
  tk_("pack", lbl_layout, "-fill", "x", "-pady", tk::Obj::list({0, 4}));
  const std::string opt_frame = body + ".opt_frame";
  const tk::Obj card = color(c, "card_bg");
  tk_("frame", opt_frame, "-bg", card, "-relief", "solid", "-bd", 1, "-padx", 10, "-pady", 8);
  tk_("pack", opt_frame, "-fill", "x", "-pady", tk::Obj::list({0, 10}));
  for (int i = 0; i < 4; ++i) {
    const std::string rb = opt_frame + ".opt" + std::to_string(i);
    tk_("radiobutton", rb, "-text", app.t("restruct_opt_" + std::to_string(i)), "-variable", var_layout.name(),
        "-value", i, "-font", ui(9), "-bg", card, "-activebackground", card, "-fg", color(c, "text_title"),
        "-selectcolor", color(c, "input_bg"), "-activeforeground", color(c, "btn_accent_hover"), "-anchor", "w");
    tk_("pack", rb, "-fill", "x", "-pady", 2);
    radio_layouts.push_back(rb);
  }
  chk_dry = body + ".dry";
  tk_("checkbutton", chk_dry, "-text", app.t("restruct_dry"), "-variable", var_dry.name(), "-font", ui(9), "-bg", bg,
      "-activebackground", bg, "-fg", color(c, "text_body"), "-selectcolor", color(c, "input_bg"),
      "-activeforeground", color(c, "text_title"), "-anchor", "w");
  tk_("pack", chk_dry, "-fill", "x", "-pady", tk::Obj::list({0, 10}));
  lbl_prog = body + ".lbl_prog";
  tk_("label", lbl_prog, "-text", app.t("status_ready"), "-font", ui(9, true), "-bg", bg, "-fg",
      color(c, "text_body"), "-anchor", "w");
  tk_("pack", lbl_prog, "-fill", "x");
  pbar = body + ".pbar";
  tk_("ttk::progressbar", pbar, "-mode", "determinate", "-maximum", 100);
  tk_("pack", pbar, "-fill", "x", "-pady", tk::Obj::list({4, 12}));

  const std::string row_btns = body + ".row_btns";
  tk_("frame", row_btns, "-bg", bg);
  tk_("pack", row_btns, "-fill", "x");
  RoundedButtonArgs apply =
      button_args("btn_apply", drawn_text("\U0001F5C2\uFE0F ") + app.t("restruct_apply"), [this] { _run_restruct(); },
                  c.at("success"), "#FFFFFF", c.at("success_hover"), 10, 34, 9, 16);
  apply.disabled_bg = c.at("disabled_bg");
  apply.disabled_fg = c.at("disabled_fg");
  btn_apply = std::make_shared<RoundedButton>(tk_, row_btns, std::move(apply));
  tk_("pack", btn_apply->path(), "-side", "right");
  RoundedButtonArgs cancel =
      button_args("btn_cancel", app.t("btn_cancel_exec"), [this] { _on_close_modal(); }, c.at("btn_primary_bg"),
                  c.at("btn_primary_fg"), c.at("btn_primary_hover"), 9, 34, 9, 14);
  btn_cancel = std::make_shared<RoundedButton>(tk_, row_btns, std::move(cancel));
  tk_("pack", btn_cancel->path(), "-side", "left");
}

void RestructureFoldersModal::_pick_folder() {
  const std::string current = var_folder.get();
  const std::string chosen = app.dialogs().choose_directory(path(), app.t("restruct_folder_lbl"), current);
  if (!chosen.empty()) var_folder.set(chosen);
}

void RestructureFoldersModal::_on_close_modal() {
  if (run->active) {
    run->cancel_flag.set();
    run->close_pending = true;
    if (alive()) tk_(lbl_prog, "configure", "-text", app.t("status_cancelling"), "-fg", color(palette, "warning"));
    return;
  }
  release_grab();
  destroy_window();
}

namespace {

// The end steps, run on the interface thread; they restore the main window first, whether or not
// the window is still there.
void restore_host(RestructureWindowHost& app, RestructureRunState& run) {
  run.active = false;
  app.set_processing(false);
  app.set_pipeline_buttons_state(true);
}

void set_buttons(RestructureFoldersModal& w, const char* state) {
  w.btn_apply->config({{"state", state}});
  w.btn_pick->config({{"state", state}});
}

void apply_prog(RestructureRunState& run, std::int64_t done_n, std::int64_t tot_n, const std::string& eta_info,
                double pct) {
  if (!window_alive(run)) return;
  RestructureFoldersModal& w = *run.window;
  tk::Interp& tk = w.interp();
  try {
    if (tk.eval("winfo", "exists", w.pbar) == "1") tk(w.pbar, "configure", "-value", pct);
    if (tk.eval("winfo", "exists", w.lbl_prog) == "1") {
      tk(w.lbl_prog, "configure", "-text", restructure_progress_line(done_n, tot_n, pct, eta_info), "-fg",
         std::string(w.palette.at("warning")));
    }
  } catch (const std::exception&) {
    // A window half torn down: the report is dropped.
  }
}

void show_err(RestructureWindowHost& app, RestructureRunState& run, const std::string& err_s) {
  restore_host(app, run);
  // Logged in every case: after a close request the window shows nothing.
  app.append_log("\u274C [RESTRUCTURE ERROR] " + err_s);
  if (!window_alive(run)) return;
  RestructureFoldersModal& w = *run.window;
  if (run.close_pending) {
    w._on_close_modal();
    return;
  }
  set_buttons(w, "normal");
  w.interp()(w.lbl_prog, "configure", "-text", err_s, "-fg", std::string(w.palette.at("btn_danger_bg")));
  app.dialogs().show_error(w.path(), app.t("msg_error"), err_s);
}

void done_ui(RestructureWindowHost& app, RestructureRunState& run, const restructure::RestructureResult& res,
             int target_idx, bool is_dry) {
  restore_host(app, run);
  const std::string summary = app.t(is_dry ? "restruct_done_dry" : "restruct_done",
                                    {{"moved", res.moved}, {"unchanged", res.unchanged}, {"pruned", res.pruned_dirs}});
  if (res.cancelled) {
    app.append_log("\u23F9 [RESTRUCTURE CANCELLED] " + summary);
  } else {
    app.append_log("\u2714 " + summary);
  }
  if (res.errors > 0) {
    app.append_log(fmt::format("\u26A0\uFE0F [RESTRUCTURE WARNING] Failed moves: {} (left in place)", res.errors));
  }
  if (!is_dry && !res.cancelled && app.profile_text() == "photos") {
    try {
      if (app.struct_index().has_value() && target_idx >= 0 && target_idx < app.struct_count()) {
        app.select_struct(target_idx);
        app.save_app_state();
      }
    } catch (const std::exception&) {
      // The layout choice could not be brought in line; the run's outcome stands.
    }
  }
  if (!window_alive(run)) return;
  RestructureFoldersModal& w = *run.window;
  if (run.close_pending) {
    w._on_close_modal();
    return;
  }
  set_buttons(w, "normal");
  tk::Interp& tk = w.interp();
  tk(w.pbar, "configure", "-value", 100);
  const bool warn = res.cancelled || res.errors > 0;
  tk(w.lbl_prog, "configure", "-text", summary, "-fg", std::string(w.palette.at(warn ? "warning" : "success")));
  if (res.errors > 0) {
    app.dialogs().show_warning(w.path(), app.t("msg_warning"), summary);
  } else {
    app.dialogs().show_info(w.path(), app.t("msg_info"), summary);
  }
}

}  // namespace

void RestructureFoldersModal::_run_restruct() {
  const std::string folder = clean_display_path(trimmed(var_folder.get()));
  if (folder.empty() || !is_directory(folder)) {
    app.dialogs().show_warning(path(), app.t("msg_warning"), app.t("msg_select_dst"));
    return;
  }
  if (run->active || app.is_processing()) return;
  int target_idx = 0;
  const std::string layout_text = var_layout.get();
  std::from_chars(layout_text.data(), layout_text.data() + layout_text.size(), target_idx);
  const bool is_dry = var_dry.get();

  run->active = true;
  run->close_pending = false;
  app.set_processing(true);
  app.set_pipeline_buttons_state(false);
  run->cancel_flag.clear();
  btn_apply->config({{"state", "disabled"}});
  btn_pick->config({{"state", "disabled"}});
  tk_(pbar, "configure", "-value", 0);
  tk_(lbl_prog, "configure", "-text", "...", "-fg", color(palette, "warning"));
  app.append_log(fmt::format("\U0001F5C2\uFE0F Starting Library Restructuring on '{}' \u2192 Layout #{} (dry_run={})...",
                             folder, target_idx, is_dry ? "True" : "False"));

  std::shared_ptr<RestructureRunState> state = run;
  RestructureWindowHost* host = &app;
  const bool started = app.start_worker([state, host, folder, target_idx, is_dry] {
    const auto prog_cb = [state, host](std::int64_t done_n, std::int64_t tot_n, const std::string& eta_info) {
      const double pct = restructure_progress_pct(done_n, tot_n);
      host->safe_update_ui([state, done_n, tot_n, eta_info, pct] { apply_prog(*state, done_n, tot_n, eta_info, pct); });
    };
    // The window's cancel, and the main window's own (its close): either stops the run at the
    // next file, with the catalog written.
    const auto cancel_check = [state, host] { return state->cancel_flag.is_set() || host->host_cancel_requested(); };
    try {
      const restructure::RestructureResult res = host->restructure(folder, target_idx, is_dry, prog_cb, cancel_check);
      host->safe_update_ui([state, host, res, target_idx, is_dry] { done_ui(*host, *state, res, target_idx, is_dry); });
    } catch (const std::exception& e) {
      const std::string err_s = e.what();
      host->safe_update_ui([state, host, err_s] { show_err(*host, *state, err_s); });
    }
  });
  if (!started) {
    // The application is closing: nothing ran.
    restore_host(app, *run);
    btn_apply->config({{"state", "normal"}});
    btn_pick->config({{"state", "normal"}});
  }
}

}  // namespace kestrix
