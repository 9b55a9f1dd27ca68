/*
 * Shows the past batches in a modal window and, unless it is read-only, reverts the selected one
 * on a worker thread. open builds the widgets and fills the list; a click checks the newest-first
 * rule, asks for confirmation, opens a progress window and starts the worker. The worker reports
 * through a Sink whose calls are posted to the interface thread, where exactly one end step closes
 * the progress window and clears is_reverting. That flag blocks closing and a second revert in the
 * meantime. Tree rows and manifest_list share their indexes, so they must be refilled together.
 */
#include "kestrix/ui_modals/history_similarity/rollback_history/rollback_history_modal.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/least_size.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

// The size asked for at opening, in pixels; _update_minimum_size later sets how far the user may
// shrink it.
constexpr int WIN_W = 880;
constexpr int WIN_H = 550;
constexpr int WIN_MARGIN = 20;
// The rows the list shows at the window's least height, and the least width of the status line
// beside the buttons.
constexpr int LIST_MIN_ROWS = 4;
constexpr int STATUS_MIN_W = 160;
constexpr int PROG_W = 450;
constexpr int PROG_H = 150;  // the placement raises it to its minimum height of 240
constexpr const char* LOGS_BUTTON_TEXT = "📂 Skipped CSV / Logs";
// Tk's "wait" cursor exists on Windows only; X11 names the busy cursor "watch".
constexpr const char* BUSY_CURSOR = "watch";
constexpr const char* HAND_CURSOR = "hand2";

tk::Obj font(int size, bool bold = false) {
  return FontDesc("Segoe UI", size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

}  // namespace

// The window side of one revert, as the worker sees it. The worker calls _safe_ui_call on its own
// thread; everything else runs on the interface thread, through the posts.
class RollbackHistoryModal::Sink final : public undo::RevertSink {
 public:
  Sink(tk::Interp& tk, std::weak_ptr<RollbackHistoryModal> window, std::string file)
      : tk_(tk), window_(std::move(window)), file_(std::move(file)) {}

  void _safe_ui_call(std::function<void()> fn) override { (void)tk_.post(std::move(fn)); }
  void _update_p(double c_pct, int c_idx, int c_tot) override {
    // Kept before the window is tried, because ensure_terminal needs the last total when the
    // worker stops without an outcome.
    last_total_ = c_tot;
    if (auto w = window_.lock()) w->_update_p(c_pct, c_idx, c_tot);
  }
  void _abort_io(const std::string& msg_err) override {
    // The first end step wins: the flag is set as it is tested, so a later abort, finish or
    // ensure_terminal does nothing. It needs no lock, being touched only in posted calls on the
    // interface thread.
    if (std::exchange(terminal_done_, true)) return;
    if (auto w = window_.lock()) w->_abort_io(msg_err);
  }
  void _abort_parse(const std::string& msg_err) override {
    if (std::exchange(terminal_done_, true)) return;
    if (auto w = window_.lock()) w->_abort_parse(msg_err);
  }
  void _abort_refused(const std::string& line) override {
    if (std::exchange(terminal_done_, true)) return;
    if (auto w = window_.lock()) w->abort_revert(line);
  }
  void _finish_revert(const undo::RevertOutcome& outcome) override {
    if (std::exchange(terminal_done_, true)) return;
    if (auto w = window_.lock()) w->_finish_revert(outcome);
  }
  // Posted after the worker's body has returned or thrown: a worker that handed back no end step
  // gets one here, so the progress window and its grab never stay.
  void ensure_terminal(bool reported) {
    // This relies on posts running in the order they were made: the worker's own end step is
    // queued earlier and has set the flag by now.
    if (terminal_done_) return;
    if (!reported) {
      write_stderr_line("[ROLLBACK LOGIC ERROR] Revert of '" + file_ + "' ended without a final step");
    }
    // A made-up outcome with one error. If the last progress was 13 of 250 the total is 250, and
    // with no progress it is 0. The error count also keeps _finish_revert from closing the
    // journal.
    undo::RevertOutcome outcome;
    outcome.total_ops = last_total_;
    outcome.errors = 1;
    _finish_revert(outcome);
  }

 private:
  tk::Interp& tk_;
  // A weak reference, so a running worker does not keep the window object alive; calls that come
  // after it is gone are dropped.
  std::weak_ptr<RollbackHistoryModal> window_;
  std::string file_;
  bool terminal_done_ = false;
  int last_total_ = 0;
};

std::weak_ptr<RollbackHistoryModal> RollbackHistoryModal::open(tk::Interp& tk, RollbackHistoryArgs args) {
  tk.require_interface_thread();
  std::shared_ptr<RollbackHistoryModal> w(new RollbackHistoryModal(tk));
  // Set before construct, so the window can hand a weak reference of itself to the Sink of a
  // revert.
  w->weak_self_ = w;
  try {
    w->construct(std::move(args));
  } catch (...) {
    // A half-built window is given up before the error goes on to the caller, who receives no
    // handle.
    w->window_.abandon();
    throw;
  }
  // The caller gets only a weak reference, so the window object needs an owner here once the local
  // pointer goes.
  w->window_.hold(w);
  return w;
}

RollbackHistoryModal::RollbackHistoryModal(tk::Interp& tk) : tk_(tk), window_(tk) {}

RollbackHistoryModal::~RollbackHistoryModal() = default;

bool RollbackHistoryModal::winfo_exists() const { return window_.exists(); }

std::string RollbackHistoryModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string RollbackHistoryModal::text(const char* key, const I18nArgs& kwargs) const {
  return t_drawn(lang, key, kwargs);
}

// The total is the number of rows listed, so manifest_list must be filled before this is called.
std::string RollbackHistoryModal::count_text(const char* key) const {
  return text(key, {{"total", static_cast<long long>(manifest_list.size())}});
}

// Needs t_cfg, which construct sets before the first widget takes a colour.
std::string RollbackHistoryModal::colour(const char* key) const { return std::string(t_cfg->at(key)); }

// ------------------------------------------------------------------------------ construction

void RollbackHistoryModal::construct(RollbackHistoryArgs args) {
  // Tested before the top-level window is created, since colour() reads through this pointer
  // without a test of its own.
  if (args.theme_cfg == nullptr) throw std::invalid_argument("the rollback history window needs a palette");
  parent_ = args.parent.empty() ? "." : args.parent;
  if (args.master) master_.emplace(*args.master);
  // An explicit argument wins over the master's service. With neither, the pointer stays null:
  // messages are skipped, and no revert can be confirmed.
  dialogs_ = args.dialogs != nullptr ? args.dialogs : (master_ ? &master_->dialogs._get_window_dialogs() : nullptr);
  registry_ = args.registry != nullptr ? args.registry : (master_ ? &master_->run_state._thread_registry : nullptr);
  // The caller may supply its own worker, which runs in place of the undo engine's under the same
  // context and sink.
  worker_ = args.worker ? std::move(args.worker) : RevertWorkerFn(&undo::_worker_thread);

  // The top-level window on the parent.
  path_ = window_.create(parent_, ".kx_rollback");

  // To 4. Language, mode, title, palette, folders, callback.
  lang = args.lang;
  readonly_mode = args.readonly_mode;
  tk_("wm", "title", path_, text(readonly_mode ? "rb_ro_win_title" : "rb_win_title"));
  t_cfg = args.theme_cfg;
  log_dir = args.log_dir;
  extra_log_dirs.clear();
  if (args.extra_log_dirs) {
    for (const std::string& d : *args.extra_log_dirs) {
      // Empty names are dropped here; the remaining folders keep their order, which both the
      // manifest search and the logs button follow.
      if (!d.empty()) extra_log_dirs.push_back(d);
    }
  }
  on_complete_callback = std::move(args.on_complete_callback);
  tk_(path_, "configure", "-background", colour("bg_root"));
  is_reverting = false;
  manifest_list.clear();
  tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", command([this] { _on_modal_close(); }));
  _setup_geometry(parent_);
  _build_ui();
  // The looks are applied once all widgets exist. The list is filled last, because that step
  // writes to the tree, the status line and the revert button.
  tk::apply_classic_looks(tk_, path_, tk::classic_looks_of(*t_cfg));
  _discover_manifests();
}

void RollbackHistoryModal::_setup_geometry(const std::string& parent) {
  // Pending layout work is finished first, so that the placement reads current sizes.
  tk_("update", "idletasks");
  if (!parent.empty()) {
    tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, parent), WIN_W, WIN_H, WIN_MARGIN));
    return;
  }
  const long long sw = tk_.call({"winfo", "screenwidth", path_}).as_int();
  const long long sh = tk_.call({"winfo", "screenheight", path_}).as_int();
  // Without a parent the window is centred on the screen: 1920 by 1080 gives (1920 - 880) / 2 =
  // 520 and (1080 - 550) / 2 = 265, hence "880x550+520+265". On a smaller screen the offsets stop
  // at 0, keeping the top left corner visible.
  const long long x = std::max(0LL, (sw - WIN_W) / 2);
  const long long y = std::max(0LL, (sh - WIN_H) / 2);
  tk_("wm", "geometry", path_, std::to_string(WIN_W) + "x" + std::to_string(WIN_H) + "+" + std::to_string(x) + "+" +
                                   std::to_string(y));
}

void RollbackHistoryModal::_build_ui() {
  const std::string card_bg = colour("card_bg");
  const std::string bg_root = colour("bg_root");
  const std::string text_body = colour("text_body");

  const std::string top = path_ + ".top";
  tk_("frame", top, "-bg", card_bg, "-pady", 10, "-padx", 16, "-bd", 1, "-relief", "groove");
  tk_("pack", top, "-fill", "x");
  tk_("label", top + ".hdr", "-text", text(readonly_mode ? "rb_ro_hdr_title" : "rb_hdr_title"), "-bg", card_bg, "-fg",
      colour(readonly_mode ? "btn_accent_bg" : "btn_danger_bg"), "-font", font(11, true));
  tk_("pack", top + ".hdr", "-anchor", "w");
  tk_("label", top + ".sub", "-text", text(readonly_mode ? "rb_ro_hdr_sub" : "rb_hdr_sub"), "-bg", card_bg, "-fg",
      text_body, "-font", font(9), "-justify", "left");
  tk_("pack", top + ".sub", "-anchor", "w", "-pady", tk::Obj::list({2, 0}));
  // A long line (a longer language) wraps inside the bar and its padding instead of being cut.
  tk::wrap_to_container(tk_, top + ".sub", top, 2 * 16 + 8);
  tk::set_wrapped_text(tk_, top + ".sub", text(readonly_mode ? "rb_ro_hdr_sub" : "rb_hdr_sub"));

  const std::string lst = path_ + ".lst";
  tk_("frame", lst, "-padx", 16, "-pady", 8, "-bg", bg_root);
  tree = lst + ".tree";
  const std::string sb = lst + ".sb";
  tk_("ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({tree, "yview"}));
  tk_("ttk::treeview", tree, "-columns", tk::Obj::list({"date", "type", "count", "file"}), "-show", "headings",
      "-selectmode", "browse", "-height", LIST_MIN_ROWS, "-yscrollcommand", tk::Obj::list({sb, "set"}));
  struct Column {
    const char* id;
    const char* key;
    int width;
    const char* anchor;
  };
  for (const Column& c : {Column{"date", "rb_col_date", 150, "center"}, Column{"type", "rb_col_type", 210, "w"},
                          Column{"count", "rb_col_count", 100, "center"}, Column{"file", "rb_col_file", 350, "w"}}) {
    tk_(tree, "heading", c.id, "-text", text(c.key));
    tk_(tree, "column", c.id, "-width", c.width, "-anchor", c.anchor);
  }
  // The scrollbar is packed before the tree, so it keeps its width when the window gets narrow and
  // the tree gives way.
  tk_("pack", sb, "-side", "right", "-fill", "y");
  tk_("pack", tree, "-side", "left", "-fill", "both", "-expand", 1);

  const std::string bot = path_ + ".bot";
  tk_("frame", bot, "-bg", card_bg, "-pady", 10, "-padx", 16, "-bd", 1, "-relief", "groove");
  // At the bottom before the list: a short window shrinks the list, never the buttons.
  tk_("pack", bot, "-side", "bottom", "-fill", "x");
  tk_("pack", lst, "-fill", "both", "-expand", 1);
  lbl_info = bot + ".info";
  tk_("label", lbl_info, "-text", text("rb_locating"), "-bg", card_bg, "-fg", text_body, "-font", font(9));
  if (!readonly_mode) {
    btn_execute = bot + ".revert";
    tk_("button", btn_execute, "-text", text("rb_btn_revert"), "-bg", colour("btn_danger_bg"), "-fg", "#FFFFFF",
        "-font", font(9, true), "-relief", "raised", "-bd", 2, "-padx", 16, "-pady", 5, "-cursor", HAND_CURSOR,
        "-command", command([this] { _execute_selected_rollback(); }));
    tk_("pack", btn_execute, "-side", "right");
  } else {
    // An empty name marks the missing button; the other methods test it before they touch the
    // widget.
    btn_execute.clear();
  }
  btn_logs = bot + ".logs";
  tk_("button", btn_logs, "-text", drawn_text(LOGS_BUTTON_TEXT), "-bg", bg_root, "-fg", colour("btn_accent_bg"), "-font",
      font(9, true), "-relief", "raised", "-bd", 1, "-padx", 10, "-pady", 5, "-cursor", HAND_CURSOR, "-command",
      command([this] { _open_best_logs_dir(); }));
  tk_("pack", btn_logs, "-side", "right", "-padx", tk::Obj::list({0, 6}));
  btn_close = bot + ".close";
  tk_("button", btn_close, "-text", text("rb_btn_close"), "-bg", colour("btn_primary_bg"), "-fg",
      colour("btn_primary_fg"), "-font", font(9), "-relief", "raised", "-bd", 2, "-padx", 12, "-pady", 5, "-cursor",
      HAND_CURSOR, "-command", command([this] { _on_modal_close(); }));
  tk_("pack", btn_close, "-side", "right", "-padx", 8);
  // The status line is packed after the buttons, so a long status text never squeezes the buttons
  // out of a narrow window: it takes the room left of them and wraps there, read from its start.
  tk_(lbl_info, "configure", "-anchor", "w", "-justify", "left");
  tk_("pack", lbl_info, "-side", "left", "-fill", "x", "-expand", 1);
  // The status line wraps at its own width; Chinese and Japanese lines break by their rules.
  tk::wrap_to_container(tk_, lbl_info, lbl_info, 4, 36);
  tk::set_wrapped_text(tk_, lbl_info, text("rb_locating"));

  // A read-only window has no button to switch, so its status line keeps the batch count whatever
  // row is selected.
  if (!readonly_mode) tk_("bind", tree, "<<TreeviewSelect>>", command([this] { _on_tree_select_lifo(); }));

  // One command serves both bars. Their sizes change when a text wraps or a font differs, and the
  // least size has to follow. The plus sign adds the binding to those already there.
  const std::string minimum = command([this] { _update_minimum_size(); });
  tk_("bind", top, "<Configure>", "+" + minimum);
  tk_("bind", bot, "<Configure>", "+" + minimum);
  _update_minimum_size();
}

void RollbackHistoryModal::_update_minimum_size() {
  // A queued event may arrive when the window is already gone, and the measurements below need
  // live widgets.
  if (!winfo_exists()) return;
  const std::string top = path_ + ".top";
  const std::string lst = path_ + ".lst";
  const std::string bot = path_ + ".bot";
  auto n = [&](const char* what, const std::string& w) { return tk_.call({"winfo", what, w}).as_int(); };
  // The bottom bar needs its margins, a usable status line and each button that exists. With a
  // margin of 17 and packed widths of 150, 160 and 90 that is 34 + 160 + 400 = 594.
  long long bar = 2 * tk::frame_margin(tk_, bot) + STATUS_MIN_W;
  for (const std::string* b : {&btn_execute, &btn_logs, &btn_close}) {
    if (!b->empty() && tk_.eval("winfo", "exists", *b) == "1") bar += tk::packed_width(tk_, *b);
  }
  const long long header = 2 * tk::frame_margin(tk_, top) + n("reqwidth", top + ".hdr");
  const long long min_w = std::max(bar, header);
  // The list asks for LIST_MIN_ROWS rows, so its requested height is the least one, not the height
  // it has been stretched to.
  const long long min_h = n("reqheight", top) + n("reqheight", lst) + n("reqheight", bot);
  const std::string wanted = std::to_string(min_w) + " " + std::to_string(min_h);
  // Set only on a change, because this runs on each size event of the two bars and setting it can
  // itself lead to new layout work.
  if (tk_.eval("wm", "minsize", path_) != wanted) tk_("wm", "minsize", path_, min_w, min_h);
}

// ------------------------------------------------------------------------------ the list

void RollbackHistoryModal::_discover_manifests() {
  // Old rows go first, as this also runs after a revert, when the tree still shows the former
  // list.
  const tk::Obj children = tk_(tree, "children", "");
  if (!children.as_list().empty()) tk_(tree, "delete", children);
  manifest_list.clear();

  manifest_list = rollback::discover_batches(extra_log_dirs, log_dir);
  // Inserted in list order, which makes a tree index valid as an index into manifest_list.
  for (const rollback::BatchHistoryRow& row : manifest_list) {
    tk_(tree, "insert", "", "end", "-values", tk::Obj::list({row.date, row.type, row.count, row.file}));
  }
  if (!manifest_list.empty()) {
    const std::vector<tk::Obj> items = tk_(tree, "children", "").as_list();
    // The first row is the newest and passes the newest-first rule, so a filled list starts with a
    // batch that can be reverted.
    tk_(tree, "selection", "set", items.front());
    if (readonly_mode) {
      tk::set_wrapped_text(tk_, lbl_info, count_text("rb_ro_info"));
      tk_(lbl_info, "configure", "-fg", colour("text_body"));
    } else {
      // Called directly so that button and status line match the new list at once, without waiting
      // for the selection event.
      _on_tree_select_lifo();
    }
    return;
  }
  tk::set_wrapped_text(tk_, lbl_info, text("rb_zero_batches"));
  // Nothing is left to revert, for example after the last batch was undone; the button may still
  // be enabled from before.
  if (!btn_execute.empty()) tk_(btn_execute, "configure", "-state", "disabled", "-bg", colour("btn_primary_bg"));
}

long long RollbackHistoryModal::selected_index() const {
  const std::vector<tk::Obj> sel = tk_.call({tree, "selection"}).as_list();
  // Callers take -1 as "no row selected" and must test for it before indexing manifest_list.
  if (sel.empty()) return -1;
  return tk_.call({tree, "index", sel.front()}).as_int();
}

bool RollbackHistoryModal::_is_latest_for_destination(long long item_idx) const {
  return rollback::_is_latest_for_destination(manifest_list, item_idx);
}

void RollbackHistoryModal::_on_tree_select_lifo() {
  // During a revert a selection change must not enable the button again. The test for an empty
  // list keeps the "zero batches" text from being replaced by the "locked" one.
  if (readonly_mode || btn_execute.empty() || is_reverting || manifest_list.empty()) return;
  const long long idx = selected_index();
  // No selection and a batch with a newer one above it for the same destination are treated alike:
  // the button is disabled and the status turns to the warning colour.
  if (idx < 0 || !_is_latest_for_destination(idx)) {
    tk_(btn_execute, "configure", "-state", "disabled", "-bg", colour("btn_primary_bg"));
    tk::set_wrapped_text(tk_, lbl_info, text("rb_lifo_locked"));
    tk_(lbl_info, "configure", "-fg", colour("warning"));
    return;
  }
  tk_(btn_execute, "configure", "-state", "normal", "-bg", colour("btn_danger_bg"));
  tk::set_wrapped_text(tk_, lbl_info, count_text("rb_lifo_ready"));
  tk_(lbl_info, "configure", "-fg", colour("text_body"));
}

void RollbackHistoryModal::_open_best_logs_dir() {
  // The extra folders come first and the log folder last, the same order as in the manifest
  // search; the first one that opens ends the loop.
  std::vector<std::string> candidates = extra_log_dirs;
  candidates.push_back(log_dir);
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    struct stat st {};
    if (file_system_ops().stat(win_extended_path(candidate), &st) != 0) continue;
    try {
      // The opener takes the plain absolute form as one argument.
      external_opener().open(undo::folder_key(clean_display_path(candidate)));
      return;
    } catch (const OSError& e) {
      get_app_logger()->debug("Logs folder open failed for '{}': {}", candidate, e.what());
    } catch (const std::exception& e) {
      get_app_logger()->debug("Logs folder open failed for '{}': {}", candidate, e.what());
      return;
    }
  }
}

void RollbackHistoryModal::_on_modal_close() {
  // The window has to stay until the end step has run, since that step restores its button and
  // refills its list.
  if (is_reverting) return;
  if (winfo_exists()) tk_("destroy", path_);
}

void RollbackHistoryModal::_safe_ui_call(std::function<void()> fn) { (void)tk_.post(std::move(fn)); }

// ------------------------------------------------------------------------------ the revert

void RollbackHistoryModal::_execute_selected_rollback() {
  // Tested here as well as by the button's state, so a click that was already queued cannot start
  // a second revert.
  if (readonly_mode || is_reverting || btn_execute.empty()) return;
  const long long idx = selected_index();
  if (idx < 0) {
    if (dialogs_ != nullptr) dialogs_->show_warning(path_, text("msg_warning"), text("rb_warn_select"));
    return;
  }
  // The rule is checked again at the click, so it does not hang on the button's state alone.
  if (!_is_latest_for_destination(idx)) {
    if (dialogs_ != nullptr) dialogs_->show_warning(path_, text("msg_warning"), text("rb_lifo_locked"));
    return;
  }
  // A copy, so that the batch named in the question is the one reverted, even if the list is
  // refilled meanwhile.
  const rollback::BatchHistoryRow row = manifest_list[static_cast<std::size_t>(idx)];
  // Without a dialog service there is no way to ask, and an unconfirmed revert is not started.
  if (dialogs_ == nullptr || !dialogs_->ask_yes_no(path_, text("msg_info"), text("rb_confirm_msg", {{"file", row.file}}))) {
    return;
  }
  // Set before the progress window and the worker exist, so closing and selection changes are
  // blocked from here until an end step.
  is_reverting = true;
  tk_(btn_execute, "configure", "-state", "disabled", "-bg", colour("btn_primary_bg"), "-cursor", BUSY_CURSOR);
  // Kept for _finish_revert, which needs the batch's paths to tell whether the journal still
  // writes to one of them.
  revert_row_ = row;
  build_progress_window();

  undo::RevertContext context;
  context.manifest_path = row.path;
  // The worker reads the chosen copy but is also told of the others, since one batch may have a
  // copy in several folders.
  context.all_paths = row.all_paths;
  context.dst_root_key = row.dst_root_key;
  // The batch's private copy and its record of source folders lie in the log folder; a batch
  // without a record restores the lines only the library holds inside the settings' sources.
  context.private_log_dir = log_dir;
  context.policy = &undo::rollback_revert_policy();
  // Shared between the worker's closure and the calls it posts, so the sink lives until the last
  // of them has run.
  auto sink = std::make_shared<Sink>(tk_, weak_self_, row.file);
  const bool started =
      registry_ != nullptr &&
      registry_->start(std::string(undo::REVERT_WORKER_SLOT), "rollback-revert",
                       [worker = worker_, context = std::move(context), sink, file = row.file](const platform::Event&) {
                         // Tells ensure_terminal that the failure is already in the log, so that
                         // it is not written twice. No exception leaves the worker's body.
                         bool reported = false;
                         try {
                           worker(context, sink);
                         } catch (const std::exception& e) {
                           reported = true;
                           write_stderr_line("[ROLLBACK LOGIC ERROR] Unexpected error reverting '" + file +
                                             "': " + e.what());
                         } catch (...) {
                           reported = true;
                           write_stderr_line("[ROLLBACK LOGIC ERROR] Unexpected error reverting '" + file +
                                             "': unknown failure");
                         }
                         // Posted on every path, success included; after a normal end step it
                         // finds the flag set and does nothing.
                         sink->_safe_ui_call([sink, reported] { sink->ensure_terminal(reported); });
                       });
  if (!started) {
    // The application is closing: nothing runs, nothing was touched.
    write_stderr_line("[ROLLBACK LOGIC ERROR] Revert of '" + row.file + "' not started: the application is closing");
    _close_prog_win();
    // Cleared before _on_tree_select_lifo, which returns at once while the flag is set and would
    // leave the button disabled.
    is_reverting = false;
    tk_(btn_execute, "configure", "-cursor", HAND_CURSOR);
    _on_tree_select_lifo();
  }
}

void RollbackHistoryModal::build_progress_window() {
  // The name is the same for each revert, so the previous progress window must be destroyed before
  // this one is created.
  prog_win = path_ + ".prog";
  prog_grabbed_ = false;
  tk_("toplevel", prog_win);
  tk_("wm", "title", prog_win, text("rb_reverting_title"));
  tk_("wm", "transient", prog_win, path_);
  tk_("wm", "geometry", prog_win, center_geometry_on_monitor(WidgetRef(tk_, path_), PROG_W, PROG_H));
  tk_("wm", "resizable", prog_win, 0, 0);
  // The close button of the progress window does nothing, as a running revert cannot be cancelled
  // from here.
  tk_("wm", "protocol", prog_win, "WM_DELETE_WINDOW", command([] {}));
  // X11 refuses a grab on a window that is not viewable yet: it follows the first <Map>.
  const std::string mapped = window_.command_args([this](const tk::Args& a) {
    // A binding on a top-level also receives the events of its children, so the window name passed
    // as %W is compared. The flag lets the grab be tried once per progress window, not at each new
    // mapping.
    if (a.size() > 1 && a[1] == prog_win && !prog_grabbed_) {
      prog_grabbed_ = true;
      tk::set_grab(tk_, prog_win, 1, [](const tk::TclError& e) {
        get_app_logger()->debug("Rollback progress grab not taken: {}", e.what());
      });
    }
    return std::string();
  });
  tk_("bind", prog_win, "<Map>", "+" + mapped + " %W");
  tk_(prog_win, "configure", "-background", colour("bg_root"));
  prog_lbl_info = prog_win + ".info";
  tk_("label", prog_lbl_info, "-text", text("rb_reverting_prep"), "-font", font(9, true), "-fg", colour("text_title"),
      "-bg", colour("bg_root"));
  tk_("pack", prog_lbl_info, "-pady", tk::Obj::list({16, 6}));
  pbar = prog_win + ".bar";
  tk_("ttk::progressbar", pbar, "-orient", "horizontal", "-mode", "determinate", "-length", 390, "-maximum", 100);
  // The bar runs from 0 to 100, so _update_p hands the percentage over unchanged.
  tk_("pack", pbar, "-pady", 6);
}

void RollbackHistoryModal::_close_prog_win() {
  if (prog_win.empty()) return;
  // The name is emptied before the window is destroyed, so a second call or a late progress update
  // finds nothing to work on.
  const std::string w = std::exchange(prog_win, std::string());
  if (tk_.eval("winfo", "exists", w) != "1") return;
  tk::release_grab(tk_, w);
  tk_("destroy", w);
}

void RollbackHistoryModal::_update_p(double c_pct, int c_idx, int c_tot) {
  // Progress posted before the end may still arrive when the window has gone; it is dropped.
  if (prog_win.empty() || tk_.eval("winfo", "exists", prog_win) != "1") return;
  tk_(pbar, "configure", "-value", c_pct);
  tk_(prog_lbl_info, "configure", "-text", rollback::progress_text(c_pct, c_idx, c_tot));
}

// The common end of a revert that was aborted: the list is neither read again nor the completion
// callback called, only the selection's state is restored and the message shown.
void RollbackHistoryModal::abort_revert(const std::string& message) {
  _close_prog_win();
  // Must come before _on_tree_select_lifo, which does nothing while a revert is marked as running.
  is_reverting = false;
  if (!btn_execute.empty() && winfo_exists()) tk_(btn_execute, "configure", "-cursor", HAND_CURSOR);
  if (winfo_exists()) _on_tree_select_lifo();
  if (dialogs_ != nullptr) dialogs_->show_error(path_, text("msg_error"), message);
}

void RollbackHistoryModal::_abort_io(const std::string& msg_err) {
  abort_revert("I/O error reading manifest: " + msg_err);
}

void RollbackHistoryModal::_abort_parse(const std::string& msg_err) { abort_revert("Corrupt manifest: " + msg_err); }

// The normal end, also reached through ensure_terminal. The progress window goes first, so its
// grab does not block the message box shown further down.
void RollbackHistoryModal::_finish_revert(const undo::RevertOutcome& outcome) {
  _close_prog_win();
  is_reverting = false;
  // Everything after this, the completion callback included, runs only while the window exists.
  if (!winfo_exists()) return;
  if (!btn_execute.empty()) tk_(btn_execute, "configure", "-cursor", HAND_CURSOR);

  // After errors the journal is left as it is. Otherwise it closes only when its open manifest is
  // one of this batch's copies; a manifest of another run stays open.
  if (outcome.errors == 0 && master_) {
    // The journal writes no further line into a manifest the revert deleted.
    master_->run._run_journal().close_if([this](const std::optional<std::string>& current) {
      return rollback::manifest_is_among(revert_row_.all_paths, revert_row_.path, current);
    });
  }
  // Reading the folders again removes rows whose manifests are gone and works out anew which batch
  // is the latest for its destination. is_reverting is already false, so the button is updated
  // too.
  _discover_manifests();
  if (dialogs_ != nullptr) {
    dialogs_->show_info(path_, text("msg_info"),
                        text("rb_done_msg", {{"rev", static_cast<long long>(outcome.reverted)},
                                             {"err", static_cast<long long>(outcome.errors)}}));
  }
  // Called last, after the list is current and the result has been shown, and for outcomes with
  // errors as well.
  if (on_complete_callback) on_complete_callback(outcome);
}

}  // namespace kestrix
