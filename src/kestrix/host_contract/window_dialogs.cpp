#include "kestrix/host_contract/window_dialogs.hpp"

#include "kestrix/tk/interp.hpp"

namespace kestrix {

namespace {

void message_box(tk::Interp& tk, const char* icon, const std::string& parent, const std::string& title,
                 const std::string& text) {
  std::vector<tk::Obj> words{"tk_messageBox", "-icon", icon, "-title", title, "-message", text, "-type", "ok"};
  if (!parent.empty()) {
    words.emplace_back("-parent");
    words.emplace_back(parent);
  }
  tk.call(words);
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

bool TkWindowDialogs::ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) {
  std::vector<tk::Obj> words{"tk_messageBox", "-icon", "question", "-title", title, "-message", text, "-type", "yesno"};
  if (!parent.empty()) {
    words.emplace_back("-parent");
    words.emplace_back(parent);
  }
  return tk_.call(words).str() == "yes";
}

std::string TkWindowDialogs::choose_directory(const std::string& parent, const std::string& title,
                                              const std::string& initial_dir) {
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

std::string ScriptedWindowDialogs::choose_directory(const std::string& parent, const std::string& title,
                                                    const std::string& initial_dir) {
  shown_.push_back({"directory", parent, title, initial_dir});
  if (directories_.empty()) return {};
  std::string folder = std::move(directories_.front());
  directories_.pop_front();
  return folder;
}

}  // namespace kestrix
