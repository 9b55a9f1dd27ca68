/*
 * Looks up translated text in the current language, hands work to the interface thread and runs
 * the log pane. A message given to append_log becomes a step for safe_update_ui, which drops it
 * once closing has begun and otherwise pushes it on a queue created on first use under a mutex.
 * That step, _append, stamps the line, picks its colour through log_tag_for and trims old lines.
 * Until _create_log_pane has set txt_log, appended lines are dropped.
 */
#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"

#include <ctime>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Marks are searched in the message as given, words in its lower-case form. The first rule that
// matches wins, so "Scan finished, 2 files skipped" gives log_warn although "finished" belongs to
// the success words.
std::string log_tag_for(std::string_view message) {
  const std::string lower = unicode_lower(message);
  if (contains_any(message, {"\u2716", "\u274C"}) ||
      contains_any(lower, {"error", "erro ", "[io error]", "[logic error]", "failed"})) {
    return "log_error";
  }
  if (contains_any(message, {"\u26A0\uFE0F", "\U0001F9EA"}) ||
      contains_any(lower, {"warning", "aviso", "skipped", "paused", "cancelled"})) {
    return "log_warn";
  }
  if (contains_any(message, {"\u2714", "\u2705"}) ||
      contains_any(lower, {"completed", "conclu\u00EDda", "conclu\u00EDdo", "finished"})) {
    return "log_success";
  }
  return "";
}

// ---------------------------------------------------------------- translated text

// Every interface text of the main window comes through `t`, in the drawn form every window uses:
// emoji without a usable font leave it; the stored texts keep them.
std::string DisplayStateMixin::t(std::string_view key, const I18nArgs& kwargs) {
  return t_drawn(current_lang.get(), key, kwargs);
}

I18nList DisplayStateMixin::t_list(std::string_view key) { return t_list_drawn(current_lang.get(), key); }

// ---------------------------------------------------------------- hand-off

UiCallQueue& DisplayStateMixin::_ensure_ui_queue() {
  // Two threads may both ask for the queue first; the lock lets one of them create it. The
  // reference stays good after the lock is released, because shutting down stops the queue but
  // keeps the object.
  std::lock_guard lock(_ui_queue_mutex);
  if (!_ui_callback_queue) _ui_callback_queue = std::make_unique<UiCallQueue>(interp(), _closing_in_progress);
  return *_ui_callback_queue;
}

void DisplayStateMixin::_shut_down_ui_queue() {
  std::lock_guard lock(_ui_queue_mutex);
  if (_ui_callback_queue) _ui_callback_queue->shut_down();
}

void DisplayStateMixin::safe_update_ui(std::function<void()> func) {
  if (_closing_in_progress.load()) return;
  _ensure_ui_queue().push(std::move(func));
}

// ---------------------------------------------------------------- log pane

void DisplayStateMixin::_create_log_pane(const std::string& path) {
  tk::Interp& tk = interp();
  const std::string mono(map_font_family("Consolas"));
  tk("text", path, "-wrap", "word", "-height", 10, "-font", tk::Obj::list({mono, 8}), "-bg",
     std::string(t_cfg.at("input_bg")), "-fg", std::string(t_cfg.at("input_fg")), "-insertbackground",
     std::string(t_cfg.at("input_fg")), "-bd", 0, "-relief", "flat", "-highlightthickness", 0);
  // Must be set before the tag colours are applied, since _apply_log_tag_colours returns at once
  // on an empty path.
  txt_log = path;
  for (const char* tag : {"log_success", "log_error", "log_warn"}) {
    tk(path, "tag", "configure", tag, "-font", tk::Obj::list({mono, 8, "bold"}));
  }
  _apply_log_tag_colours();
  tk(path, "configure", "-state", "disabled");
}

void DisplayStateMixin::_apply_log_tag_colours() {
  if (txt_log.empty()) return;
  const bool dark = current_theme == "Dark";
  tk::Interp& tk = interp();
  tk(txt_log, "tag", "configure", "log_success", "-foreground", dark ? "#00FF66" : "#059669");
  tk(txt_log, "tag", "configure", "log_error", "-foreground", dark ? "#FF4D4D" : "#DC2626");
  tk(txt_log, "tag", "configure", "log_warn", "-foreground", dark ? "#FFD60A" : "#B45309");
}

void DisplayStateMixin::append_log(const std::string& text) {
  // The text is captured by copy because the step may run after the caller's string is gone.
  safe_update_ui([this, text] { _append(text); });
}

void DisplayStateMixin::_append(const std::string& text) {
  tk::Interp& tk = interp();
  // The step can run before the pane is built or after it is destroyed; the line is then dropped.
  if (txt_log.empty() || !tk.call({"winfo", "exists", txt_log}).as_bool()) return;
  // The tag reads the stored line (its marks may be glyphs that the drawn form leaves out).
  const std::string line = "[" + local_time_text(std::time(nullptr), "%H:%M:%S") + "] " + drawn_text(text) + "\n";
  const std::string tag = log_tag_for(text);
  // A disabled Tk text widget ignores inserts and deletes from the program too, so it is opened
  // for the insert and the trim and closed again at the end.
  tk(txt_log, "configure", "-state", "normal");
  if (tag.empty()) {
    tk(txt_log, "insert", "end", line);
  } else {
    tk(txt_log, "insert", "end", line, tag);
  }
  try {
    // Each line ends in a newline, so "end-1c" sits on the empty last line. With 3000 log lines it
    // reads "3001.0": 3001 exceeds 3000, the delete runs from 1.0 to 501.0, 500 lines go and the
    // newest 2500 stay.
    const std::string last = tk.eval(txt_log, "index", "end-1c");
    const long lines = std::stol(last.substr(0, last.find('.')));
    if (lines > LOG_PANE_MAX_LINES) {
      tk(txt_log, "delete", "1.0", std::to_string(lines - LOG_PANE_KEEP_LINES) + ".0");
    }
  } catch (const tk::TclError&) {
    // A failed trim leaves the pane longer; the line is in and the step goes on.
  } catch (const std::logic_error&) {
    // An index whose line part is not a number: the same.
  }
  tk(txt_log, "see", "end");
  tk(txt_log, "configure", "-state", "disabled");
}

}  // namespace kestrix
