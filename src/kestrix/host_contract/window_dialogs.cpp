#include "kestrix/host_contract/window_dialogs.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

namespace {

// The text of a message box as it is to be drawn: a Chinese or Japanese text broken into its lines
// here, by the rules of those languages, at the width where the box's message wraps (the toolkit's
// three inches, in the interface font the program's styles give it), so that the toolkit's own
// wrapping, which knows blanks only, has nothing left to break. Other texts are left to the toolkit.
std::string box_text(tk::Interp& tk, const std::string& text) {
  const int max_px = static_cast<int>(tk.call({"winfo", "pixels", ".", "3i"}).as_int()) - 2;
  const tk::Obj font("TkDefaultFont");
  // The blanks kept with their CJK neighbours stay so should the toolkit measure a line otherwise.
  return keep_cjk_blanks(tk::break_text_lines(
      text, max_px, [&](std::string_view piece) { return tk::text_width_px(tk, font, std::string(piece)); }));
}

// A button text of the toolkit's message boxes in the interface language (its message catalogue,
// which the language switch sets), without the mark of the shortcut letter.
std::string toolkit_button_text(tk::Interp& tk, const std::string& source) {
  std::string text = source;
  try {
    text = tk.call({"namespace", "eval", "::tk", tk::Obj::list({"::msgcat::mc", source})}).str();
  } catch (const tk::TclError&) {
    // Without the catalogue the English text stands.
  }
  std::string out;
  for (char c : text) {
    if (c != '&') out += c;
  }
  return out;
}

// The toolkit's message boxes of one interpreter take turns. Each box is the window
// "<parent>.__tk__messagebox" and all of them wait on the one answer variable ::tk::Priv(button):
// a second box opened while one waits would destroy the first, whose caller would then read the
// second box's answer. So a notice (an OK box) asked for while a box is open waits in a queue and
// opens once the open box has returned and its caller has acted on the answer; a question, which
// its caller waits for, opens only once the open box has its answer, in a window of its own above
// it, and the open box's answer is given back to it afterwards.
struct Notice {
  std::string icon;
  std::string parent;
  std::string title;
  std::string text;
};

struct OpenBox {
  std::string path;     // the box's window
  bool answered = false;
  std::string answer;   // the value of the answer variable when it was answered
};

struct BoxTurns {
  std::vector<OpenBox> open;  // the boxes shown whose call has not returned, innermost last
  std::deque<Notice> waiting;
  bool drain_scheduled = false;
  bool giving_back = false;  // an answer written back by this code, not by a person
};

constexpr const char* ANSWER_VAR = "::tk::Priv(button)";

std::mutex g_turns_lock;
std::map<const tk::Interp*, std::shared_ptr<BoxTurns>> g_turns;

std::shared_ptr<BoxTurns> turns_of(tk::Interp& tk) {
  {
    std::lock_guard guard(g_turns_lock);
    auto it = g_turns.find(&tk);
    if (it != g_turns.end()) return it->second;
  }
  auto turns = std::make_shared<BoxTurns>();
  // The person answers the innermost box, the one holding the grab; the toolkit writes the answer
  // (and writes again when the answered box is destroyed, which changes nothing here).
  tk.trace_var(ANSWER_VAR, [&tk, weak = std::weak_ptr<BoxTurns>(turns)] {
    const std::shared_ptr<BoxTurns> t = weak.lock();
    if (!t || t->giving_back || t->open.empty() || t->open.back().answered) return;
    t->open.back().answered = true;
    t->open.back().answer = tk.get_var(ANSWER_VAR);
  });
  tk.at_teardown([key = &tk] {
    std::lock_guard guard(g_turns_lock);
    g_turns.erase(key);
  });
  std::lock_guard guard(g_turns_lock);
  g_turns[&tk] = turns;
  return turns;
}

std::string box_path(const std::string& parent) {
  return parent.empty() || parent == "." ? std::string(".__tk__messagebox") : parent + ".__tk__messagebox";
}

void show_next_notice(tk::Interp& tk, const std::shared_ptr<BoxTurns>& turns);

// Opens the next waiting notice once the event loop is idle, when no box is open.
void schedule_notices(tk::Interp& tk, const std::shared_ptr<BoxTurns>& turns) {
  if (turns->drain_scheduled || !turns->open.empty() || turns->waiting.empty()) return;
  turns->drain_scheduled = true;
  tk.after_idle([&tk, turns] {
    turns->drain_scheduled = false;
    show_next_notice(tk, turns);
  });
}

// Shows one box, `words` without its parent, as the turns allow; returns the box's answer.
tk::Obj run_box(tk::Interp& tk, const std::shared_ptr<BoxTurns>& turns, std::vector<tk::Obj> words,
                const std::string& parent) {
  std::string owner = parent;
  std::optional<std::string> give_back;
  if (!turns->open.empty()) {
    // A question while a box is open: its turn comes when that box has its answer.
    while (!turns->open.empty() && !turns->open.back().answered && !tk.dying()) {
      if (!tk.do_one_event(true)) break;
    }
  }
  if (!turns->open.empty()) {
    const OpenBox outer = turns->open.back();
    give_back = outer.answer;
    if (tk.eval("winfo", "exists", outer.path) == "1") {
      // The answered box goes out of sight; this one opens in a window of its own above it.
      tk("wm", "withdraw", outer.path);
      owner = outer.path;
    }
  }
  if (!owner.empty()) {
    words.emplace_back("-parent");
    words.emplace_back(owner);
  }
  turns->open.push_back({box_path(owner), false, {}});
  auto done = [&] {
    turns->open.pop_back();
    if (give_back) {
      // The open box's caller reads its own answer, not this one's.
      turns->giving_back = true;
      try {
        tk.set_var(ANSWER_VAR, tk::Obj(*give_back));
      } catch (const tk::TclError&) {
      }
      turns->giving_back = false;
    }
    schedule_notices(tk, turns);
  };
  tk::Obj answer;
  try {
    answer = tk.call(words);
  } catch (...) {
    done();
    throw;
  }
  done();
  return answer;
}

std::vector<tk::Obj> box_words(tk::Interp& tk, const std::string& icon, const std::string& title,
                               const std::string& text, const char* type) {
  return {"tk_messageBox", "-icon", icon, "-title", title, "-message", box_text(tk, text), "-type", type};
}

void show_next_notice(tk::Interp& tk, const std::shared_ptr<BoxTurns>& turns) {
  if (!turns->open.empty() || turns->waiting.empty()) return;
  const Notice n = turns->waiting.front();
  turns->waiting.pop_front();
  // A parent gone meanwhile leaves the box to the main window.
  const std::string parent =
      n.parent.empty() || tk.eval("winfo", "exists", n.parent) == "1" ? n.parent : std::string();
  run_box(tk, turns, box_words(tk, n.icon, n.title, n.text, "ok"), parent);
}

void message_box(tk::Interp& tk, const char* icon, const std::string& parent, const std::string& title,
                 const std::string& text) {
  tk.require_interface_thread();
  const std::shared_ptr<BoxTurns> turns = turns_of(tk);
  if (!turns->open.empty() || !turns->waiting.empty()) {
    turns->waiting.push_back({icon, parent, title, text});
    schedule_notices(tk, turns);
    return;
  }
  run_box(tk, turns, box_words(tk, icon, title, text, "ok"), parent);
}

bool yes_no_box(tk::Interp& tk, const char* icon, const std::string& parent, const std::string& title,
                const std::string& text) {
  tk.require_interface_thread();
  return run_box(tk, turns_of(tk), box_words(tk, icon, title, text, "yesno"), parent).str() == "yes";
}

}  // namespace

void TkWindowDialogs::show_warning(const std::string& parent, const std::string& title, const std::string& text) {
  message_box(tk_, "warning", parent, title, text);
}

void TkWindowDialogs::show_error(const std::string& parent, const std::string& title, const std::string& text) {
  message_box(tk_, "error", parent, title, text);
}

void TkWindowDialogs::show_info(const std::string& parent, const std::string& title, const std::string& text) {
  message_box(tk_, "info", parent, title, text);
}

bool TkWindowDialogs::ask_yes_no_warning(const std::string& parent, const std::string& title,
                                         const std::string& text) {
  return yes_no_box(tk_, "warning", parent, title, text);
}

void TkWindowDialogs::open_preflight_checklist(PreflightChecklistRequest) {
  throw std::logic_error("the pre-flight checklist needs TkConfirmationDialogs");
}

void TkWindowDialogs::open_deferred_folders(DeferredFoldersRequest) {
  throw std::logic_error("the deferred-folders dialog needs TkConfirmationDialogs");
}

void TkWindowDialogs::open_privacy_terms(PrivacyTermsRequest) {
  throw std::logic_error("the privacy-terms dialog needs TkConfirmationDialogs");
}

bool TkWindowDialogs::ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) {
  return yes_no_box(tk_, "question", parent, title, text);
}

namespace {

// Tk keeps a folder chooser or file box once made and shows it again the next time, with the
// texts and the list colours it was made with. Made afresh each time, it takes the language and
// the theme in force (a live switch since the last one changes both).
void forget_kept_chooser(tk::Interp& tk, const std::string& parent, const char* name) {
  const std::string w = (parent.empty() || parent == "." ? std::string() : parent) + "." + name;
  try {
    if (tk.eval("winfo", "exists", w) == "1") tk("destroy", w);
  } catch (const tk::TclError&) {
    // A box that cannot be destroyed is shown as Tk keeps it.
  }
}

}  // namespace

std::string TkWindowDialogs::choose_directory(const std::string& parent, const std::string& title,
                                              const std::string& initial_dir) {
  forget_kept_chooser(tk_, parent, "__tk_choosedir");
  std::vector<tk::Obj> words{"tk_chooseDirectory", "-title", title, "-mustexist", 1};
  if (!parent.empty()) {
    words.emplace_back("-parent");
    words.emplace_back(parent);
  }
  if (!initial_dir.empty()) {
    words.emplace_back("-initialdir");
    words.emplace_back(initial_dir);
  }
  return tk_.call(words).str();
}

std::vector<ScriptedWindowDialogs::Shown> ScriptedWindowDialogs::shown(const std::string& kind) const {
  std::vector<Shown> out;
  for (const Shown& s : shown_) {
    if (s.kind == kind) out.push_back(s);
  }
  return out;
}

void ScriptedWindowDialogs::show_warning(const std::string& parent, const std::string& title,
                                         const std::string& text) {
  shown_.push_back({"warning", parent, title, text});
}

void ScriptedWindowDialogs::show_error(const std::string& parent, const std::string& title, const std::string& text) {
  shown_.push_back({"error", parent, title, text});
}

void ScriptedWindowDialogs::show_info(const std::string& parent, const std::string& title, const std::string& text) {
  shown_.push_back({"info", parent, title, text});
}

bool ScriptedWindowDialogs::ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) {
  shown_.push_back({"yesno", parent, title, text});
  if (yes_no_.empty()) return false;
  bool yes = yes_no_.front();
  yes_no_.pop_front();
  return yes;
}

bool ScriptedWindowDialogs::ask_yes_no_warning(const std::string& parent, const std::string& title,
                                               const std::string& text) {
  shown_.push_back({"yesno_warning", parent, title, text});
  if (yes_no_.empty()) return false;
  bool yes = yes_no_.front();
  yes_no_.pop_front();
  return yes;
}

// The scripted confirmation dialogs answer at once, through the same callbacks as the windows.
void ScriptedWindowDialogs::open_preflight_checklist(PreflightChecklistRequest request) {
  shown_.push_back({"preflight", request.parent, t_text(request.lang, "pf_win_title"), request.lang});
  preflight_requests_.push_back(request);
  bool confirm = false;
  if (!preflight_.empty()) {
    confirm = preflight_.front();
    preflight_.pop_front();
  }
  if (confirm && request.on_confirm) request.on_confirm();
}

void ScriptedWindowDialogs::open_deferred_folders(DeferredFoldersRequest request) {
  shown_.push_back({"deferred", request.parent, t_text(request.lang, "def_exec_title"), request.lang});
  deferred_requests_.push_back(request);
  std::vector<std::string> chosen;
  if (!deferred_.empty()) {
    chosen = std::move(deferred_.front());
    deferred_.pop_front();
  }
  if (request.on_done) request.on_done(std::move(chosen));
}

void ScriptedWindowDialogs::open_privacy_terms(PrivacyTermsRequest request) {
  shown_.push_back({"privacy", request.parent, t_text(request.lang, "priv_win_title"), request.lang});
  privacy_requests_.push_back(request);
  bool agree = false;
  if (!privacy_.empty()) {
    agree = privacy_.front();
    privacy_.pop_front();
  }
  const std::function<void()>& answer = agree ? request.on_agree : request.on_decline;
  if (answer) answer();
}

std::string ScriptedWindowDialogs::choose_directory(const std::string& parent, const std::string& title,
                                                    const std::string& initial_dir) {
  shown_.push_back({"directory", parent, title, initial_dir});
  if (directories_.empty()) return {};
  std::string folder = std::move(directories_.front());
  directories_.pop_front();
  return folder;
}

std::string TkWindowDialogs::ask_open_filename(const std::string& parent, const std::string& title,
                                               const std::vector<std::pair<std::string, std::string>>& filetypes) {
  return ask_open_filename_in(parent, title, "", filetypes);
}

std::string TkWindowDialogs::ask_open_filename_in(const std::string& parent, const std::string& title,
                                                  const std::string& initial_dir,
                                                  const std::vector<std::pair<std::string, std::string>>& filetypes) {
  std::vector<tk::Obj> types;
  for (const auto& [desc, patterns] : filetypes) {
    std::vector<tk::Obj> globs;
    std::size_t start = 0;
    while (start < patterns.size()) {
      std::size_t end = patterns.find(' ', start);
      if (end == std::string::npos) end = patterns.size();
      if (end > start) globs.emplace_back(patterns.substr(start, end - start));
      start = end + 1;
    }
    types.push_back(tk::Obj::list({tk::Obj(desc), tk::Obj::list(globs)}));
  }
  forget_kept_chooser(tk_, parent, "__tk_filedialog");
  std::vector<tk::Obj> words{"tk_getOpenFile", "-title", title, "-filetypes", tk::Obj::list(types)};
  if (!initial_dir.empty()) {
    words.emplace_back("-initialdir");
    words.emplace_back(initial_dir);
  }
  if (!parent.empty()) {
    words.emplace_back("-parent");
    words.emplace_back(parent);
  }
  return tk_.call(words).str();
}

std::optional<std::string> TkWindowDialogs::ask_masked_string(const std::string& parent, const std::string& title,
                                                              const std::string& text, const std::string& mask) {
  tk_.require_interface_thread();
  const std::string base = (parent.empty() || parent == ".") ? std::string() : parent;
  std::string w;
  for (int n = 1;; ++n) {
    w = base + ".kx_masked" + std::to_string(n);
    if (tk_.eval("winfo", "exists", w) == "0") break;
  }
  const std::string var = "::kx_masked_answer_" + w.substr(w.rfind('.') + 1);
  std::optional<std::string> answer;
  bool done = false;
  const std::string ok = tk_.create_command([&] {
    if (done) return;
    done = true;
    answer = tk_.get_var(var);
    tk_("destroy", w);
  });
  const std::string cancel = tk_.create_command([&] {
    if (done) return;
    done = true;
    tk_("destroy", w);
  });
  auto cleanup = [&] {
    tk_.delete_command(ok);
    tk_.delete_command(cancel);
    try {
      if (tk_.var_exists(var)) {
        tk_.set_var(var, "");
        tk_("unset", var);
      }
    } catch (const tk::TclError&) {
    }
  };
  try {
    tk_.set_var(var, "");
    // Made like the toolkit's message boxes: themed widgets in the palette's dialog colours, the
    // text broken as the message boxes break theirs, OK and Cancel in the interface language.
    tk_("toplevel", w, "-background", tk_.eval("ttk::style", "lookup", ".", "-background"));
    tk_("wm", "title", w, title);
    tk_("wm", "resizable", w, 0, 0);
    if (!parent.empty()) tk_("wm", "transient", w, parent);
    tk_("wm", "protocol", w, "WM_DELETE_WINDOW", cancel);
    tk_("ttk::label", w + ".text", "-text", box_text(tk_, text), "-justify", "left", "-wraplength",
        tk_.eval("winfo", "pixels", ".", "3i"), "-font", "TkDefaultFont");
    tk_("pack", w + ".text", "-padx", 14, "-pady", tk::Obj::list({12, 6}), "-anchor", "w");
    tk_("ttk::entry", w + ".entry", "-textvariable", var, "-show", mask, "-width", 40);
    tk_("pack", w + ".entry", "-padx", 14, "-pady", 4, "-fill", "x");
    tk_("ttk::frame", w + ".buttons");
    tk_("pack", w + ".buttons", "-padx", 14, "-pady", tk::Obj::list({6, 12}), "-anchor", "e");
    tk_("ttk::button", w + ".buttons.ok", "-text", toolkit_button_text(tk_, "&OK"), "-command", ok);
    tk_("ttk::button", w + ".buttons.cancel", "-text", toolkit_button_text(tk_, "&Cancel"), "-command", cancel);
    tk_("pack", w + ".buttons.ok", "-side", "left", "-padx", 4);
    tk_("pack", w + ".buttons.cancel", "-side", "left", "-padx", 4);
    tk_("bind", w + ".entry", "<Return>", ok);
    tk_("bind", w, "<Escape>", cancel);
    tk_("focus", w + ".entry");
    try {
      tk_("tkwait", "visibility", w);
      tk_("grab", "set", w);
    } catch (const tk::TclError&) {
      // No grab on this display: the prompt still waits for its answer.
    }
    if (tk_.eval("winfo", "exists", w) == "1") tk_("tkwait", "window", w);
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
  return answer;
}

std::optional<std::string> ScriptedWindowDialogs::ask_masked_string(const std::string& parent, const std::string& title,
                                                                    const std::string& text, const std::string&) {
  shown_.push_back({"masked", parent, title, text});
  if (masked_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(masked_.front());
  masked_.pop_front();
  return answer;
}

std::string ScriptedWindowDialogs::ask_open_filename(const std::string& parent, const std::string& title,
                                                     const std::vector<std::pair<std::string, std::string>>& filetypes) {
  std::string types;
  for (const auto& [desc, patterns] : filetypes) types += (types.empty() ? "" : ";") + desc + "|" + patterns;
  shown_.push_back({"open_file", parent, title, types});
  if (open_files_.empty()) return {};
  std::string path = std::move(open_files_.front());
  open_files_.pop_front();
  return path;
}

std::string ScriptedWindowDialogs::ask_open_filename_in(const std::string& parent, const std::string& title,
                                                        const std::string& initial_dir,
                                                        const std::vector<std::pair<std::string, std::string>>& filetypes) {
  std::string types;
  for (const auto& [desc, patterns] : filetypes) types += (types.empty() ? "" : ";") + desc + "|" + patterns;
  if (!initial_dir.empty()) types += "\n" + initial_dir;
  shown_.push_back({"open_file", parent, title, types});
  if (open_files_.empty()) return {};
  std::string path = std::move(open_files_.front());
  open_files_.pop_front();
  return path;
}

}  // namespace kestrix
