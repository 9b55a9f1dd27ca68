#pragma once
// The dialogs the main window's controllers open: message boxes owned by the window and the folder
// chooser. They sit behind one interface so that tests can script the answers (the real boxes are
// modal and wait for a person). The Tk version calls tk_messageBox and tk_chooseDirectory with
// every value as a separate word, so titles, texts and folder names are never read as script.

#include <deque>
#include <string>
#include <vector>

namespace kestrix {

namespace tk {
class Interp;
}

class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // An OK-only box with the warning, error or information icon, owned by `parent`.
  virtual void show_warning(const std::string& parent, const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& parent, const std::string& title, const std::string& text) = 0;
  virtual void show_info(const std::string& parent, const std::string& title, const std::string& text) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) = 0;
  // The folder chooser; "" when it was cancelled. An empty `initial_dir` leaves the chooser's own
  // choice of starting folder.
  virtual std::string choose_directory(const std::string& parent, const std::string& title,
                                       const std::string& initial_dir) = 0;
};

// The toolkit's own dialogs, shown on the interface thread of `interp`.
class TkWindowDialogs final : public WindowDialogs {
 public:
  explicit TkWindowDialogs(tk::Interp& interp) : tk_(interp) {}
  void show_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_error(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_info(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) override;
  std::string choose_directory(const std::string& parent, const std::string& title,
                               const std::string& initial_dir) override;

 private:
  tk::Interp& tk_;
};

// Dialogs that answer from a script and record what was asked, for tests and for runs without a
// person. Unscripted questions answer No and unscripted choosers are cancelled.
class ScriptedWindowDialogs final : public WindowDialogs {
 public:
  struct Shown {
    std::string kind;  // "warning", "error", "info", "yesno", "directory"
    std::string parent;
    std::string title;
    std::string text;  // the message, or the initial folder of a chooser
  };

  // Queues the answer of the next question / the folder of the next chooser ("" = cancelled).
  void answer_yes_no(bool yes) { yes_no_.push_back(yes); }
  void answer_directory(std::string folder) { directories_.push_back(std::move(folder)); }

  const std::vector<Shown>& shown() const { return shown_; }
  // The shown dialogs of one kind.
  std::vector<Shown> shown(const std::string& kind) const;
  void clear() { shown_.clear(); }

  void show_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_error(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_info(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) override;
  std::string choose_directory(const std::string& parent, const std::string& title,
                               const std::string& initial_dir) override;

 private:
  std::vector<Shown> shown_;
  std::deque<bool> yes_no_;
  std::deque<std::string> directories_;
};

}  // namespace kestrix
