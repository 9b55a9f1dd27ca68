// The bottom bar: the run-button row, the status line and the progress bar.

#include <filesystem>
#include <system_error>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

namespace {

// The least gap between the status line and the footer.
constexpr int STATUS_FOOTER_GAP = 16;
// The least gap between the run buttons and the tool buttons in one row, and the gap between
// their rows when they take two.
constexpr int RUN_GROUPS_GAP = 16;
constexpr int RUN_ROWS_GAP = 6;

// Whether the checkpoint of an interrupted run is there (anything at its path counts).
bool checkpoint_exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(win_extended_path(path), ec);
}

}  // namespace

void build_run_bar(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");

  w.bottom_bar = child(env.root, "bottom_bar");
  tk("frame", w.bottom_bar, "-bg", card_bg, "-padx", 18, "-pady", 7, "-bd", 0);
  tk("pack", w.bottom_bar, "-side", "bottom", "-fill", "x");

  w.row_rollback = layout::frame(env, child(w.bottom_bar, "row_rollback"), card_bg);
  tk("pack", w.row_rollback, "-side", "top", "-fill", "x", "-pady", pad(2, 4));
  // The run buttons and the tool buttons stand in two groups of the row, made before the buttons
  // so that the buttons packed in them are drawn over them.
  const std::string run_group = layout::frame(env, child(w.row_rollback, "run_group"), card_bg);
  const std::string tool_group = layout::frame(env, child(w.row_rollback, "tool_group"), card_bg);

  auto button = [&](const char* name, const char* text_key, int font_size, std::string fill, std::string fg,
                    std::string hover, bool theme_disabled, std::string border, int h, double radius, int padx,
                    const char* state, const std::function<void()>& command) {
    RoundedButton::Args a;
    a.name = name;
    a.text = env.text(text_key);
    a.command = LayoutEnv::call(command);
    a.bg_color = std::move(fill);
    a.fg_color = std::move(fg);
    a.hover_color = std::move(hover);
    if (theme_disabled) {
      a.disabled_bg = env.color("disabled_bg");
      a.disabled_fg = env.color("disabled_fg");
    }
    a.border_color = std::move(border);
    a.parent_bg = card_bg;
    a.font = ui_font(font_size, true);
    a.height = h;
    a.radius = radius;
    a.padx = padx;
    a.state = state;
    return std::make_shared<RoundedButton>(tk, w.row_rollback, std::move(a));
  };
  const std::string pause_fg = env.dark() ? "#FFFFFF" : "#0F172A";

  w.btn_execute_org = button("btn_execute_org", "btn_execute_org", 10, env.color("success"), "#FFFFFF",
                             env.color("success_hover"), true, "", 36, 11, 22, "normal",
                             env.calls._start_unified_execution_flow);
  tk("pack", w.btn_execute_org->path(), "-in", run_group, "-side", "left");

  w.btn_pause_resume = button("btn_pause_resume", "btn_pause", 9, "#F59E0B", pause_fg, "#FBBF24", true, "", 36, 11,
                              16, "disabled", env.calls._toggle_pause_resume);
  tk("pack", w.btn_pause_resume->path(), "-in", run_group, "-side", "left", "-padx", pad(8, 0));

  w.btn_cancel_exec = button("btn_cancel_exec", "btn_cancel_exec", 9, "#DC2626", "#FFFFFF", "#EF4444", true, "", 36,
                             11, 16, "disabled", env.calls._request_cancel_execution);
  tk("pack", w.btn_cancel_exec->path(), "-in", run_group, "-side", "left", "-padx", pad(8, 0));

  w.btn_resume_cancelled = button("btn_resume_cancelled", "btn_resume_cancelled", 9, env.color("btn_accent_bg"),
                                  "#FFFFFF", env.color("btn_accent_hover"), true, "", 36, 11, 16, "normal",
                                  env.calls._resume_cancelled_button_clicked);
  if (checkpoint_exists(env.incomplete_session_path)) {
    tk("pack", w.btn_resume_cancelled->path(), "-side", "left", "-padx", pad(8, 0), "-after", w.btn_cancel_exec->path());
  }

  w.btn_rollback = button("btn_rollback", "rollback_btn", 8, env.color("btn_danger_bg"), "#FFFFFF",
                          env.color("btn_danger_hover"), true, "", 32, 10, 14, "normal",
                          env.calls._open_rollback_center);
  tk("pack", w.btn_rollback->path(), "-in", tool_group, "-side", "right");

  w.btn_history = button("btn_history", "history_btn", 8, env.color("btn_primary_bg"), env.color("btn_primary_fg"),
                         env.color("btn_primary_hover"), true, env.color("card_border"), 32, 10, 12, "normal",
                         env.calls._open_audit_history);
  tk("pack", w.btn_history->path(), "-in", tool_group, "-side", "right", "-padx", pad(0, 8));

  // The duplicate finder keeps the button's own disabled colours.
  w.btn_dedup = button("btn_dedup", "dedup_btn", 8, env.color("btn_accent_bg"), "#FFFFFF",
                       env.color("btn_accent_hover"), false, env.color("card_border"), 32, 10, 12, "normal",
                       env.calls._open_dedup_tool);
  tk("pack", w.btn_dedup->path(), "-in", tool_group, "-side", "right", "-padx", pad(0, 8));

  // One row while both groups fit beside each other with a gap between; otherwise the tool
  // buttons take a row of their own under the run buttons, at the right edge. Worked out again
  // whenever the row or a group changes size (a button shown or hidden, a new language).
  const std::string arrange = tk.create_command([&tk, row = w.row_rollback, run_group, tool_group] {
    if (tk.eval("winfo", "exists", row) != "1") return;
    const long long width = tk.call({"winfo", "width", row}).as_int();
    if (width <= 1) return;
    const long long need = tk.call({"winfo", "reqwidth", run_group}).as_int() +
                           tk.call({"winfo", "reqwidth", tool_group}).as_int() + RUN_GROUPS_GAP;
    const bool one_row = need <= width;
    const bool placed = tk.eval("winfo", "manager", tool_group) == "pack";
    const bool in_one_row = placed && tk.call({"dict", "get", tk.call({"pack", "info", tool_group}), "-side"}).str() == "right";
    if (placed && one_row == in_one_row) return;
    if (one_row) {
      tk("pack", run_group, "-side", "left", "-anchor", "w", "-pady", 0);
      tk("pack", tool_group, "-side", "right", "-anchor", "e", "-pady", 0);
    } else {
      tk("pack", run_group, "-side", "top", "-anchor", "w", "-pady", 0);
      tk("pack", tool_group, "-side", "top", "-anchor", "e", "-pady", pad(RUN_ROWS_GAP, 0));
    }
  });
  tk("pack", run_group, "-side", "left", "-anchor", "w");
  tk("pack", tool_group, "-side", "right", "-anchor", "e");
  for (const std::string& watched : {w.row_rollback, run_group, tool_group}) {
    tk("bind", watched, "<Configure>", "+" + arrange);
  }

  w.status_line = layout::frame(env, child(w.bottom_bar, "status_line"), card_bg);
  tk("pack", w.status_line, "-fill", "x");
  w.lbl_status = child(w.status_line, "lbl_status");
  tk("label", w.lbl_status, "-text", env.text("status_ready"), "-font", ui_font(9, true).to_obj(), "-fg",
     env.color("text_body"), "-bg", card_bg);
  w.lbl_footer = child(w.status_line, "lbl_footer");
  tk("label", w.lbl_footer, "-text", env.text("footer_support"), "-font", ui_font(8).to_obj(), "-fg",
     env.color("text_body"), "-bg", card_bg);
  // The footer takes its room first and shows whole; the status line is cut to what is left
  // beside it, a gap kept between them.
  tk("pack", w.lbl_footer, "-side", "right");
  tk("pack", w.lbl_status, "-side", "left");
  tk::fit_beside(tk, w.lbl_status, w.status_line, {w.lbl_footer}, STATUS_FOOTER_GAP);

  w.progress_bar = child(w.bottom_bar, "progress_bar");
  tk("ttk::progressbar", w.progress_bar, "-orient", "horizontal", "-mode", "determinate", "-style",
     "Horizontal.TProgressbar");
  tk("pack", w.progress_bar, "-fill", "x", "-pady", pad(4, 2));
}

void build_body(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string bg_root = env.color("bg_root");
  w.body = child(env.root, "body");
  tk("frame", w.body, "-bg", bg_root, "-padx", 14, "-pady", 8);
  tk("pack", w.body, "-fill", "both", "-expand", 1);
  w.left_col = layout::frame(env, child(w.body, "left_col"), bg_root);
  tk("pack", w.left_col, "-side", "left", "-fill", "both", "-expand", 1, "-padx", pad(0, 7));
  w.right_col = layout::frame(env, child(w.body, "right_col"), bg_root);
  tk("pack", w.right_col, "-side", "right", "-fill", "both", "-expand", 1, "-padx", pad(7, 0));
}

}  // namespace kestrix
