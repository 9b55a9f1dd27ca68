#pragma once
// The dialogs the main window's controllers open: message boxes owned by the window and the folder
// chooser. They sit behind one interface so that tests can script the answers (the real boxes are
// modal and wait for a person). The Tk version calls tk_messageBox and tk_chooseDirectory with
// every value as a separate word, so titles, texts and folder names are never read as script.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/palettes.hpp"

namespace kestrix {

namespace tk {
class Interp;
}

// What the pre-flight checklist is opened with: the run's summary and the callback that starts it.
struct PreflightChecklistRequest {
  std::string parent;  // "" = no parent: centred on the screen
  std::vector<std::string> src_dirs;
  std::string dst;
  bool copy_only = false;
  bool dry_run = false;
  std::vector<std::string> target_exts;
  Palette theme = PALETTES[0].palette;
  std::function<void()> on_confirm;  // run once after the window is gone; may be empty
  std::string lang = "English";
  std::string profile;
  long long archive_count = 0;
};

// One folder of the deferred executable-folders dialog.
struct DeferredFolderRow {
  std::string folder;
  std::string trigger;
  long long audio_files = 0;
};

struct DeferredFoldersRequest {
  std::string parent;
  std::vector<DeferredFolderRow> rows;
  Palette theme = PALETTES[0].palette;
  // The folders the user authorised, in row order; empty for Skip All or a close. Run once.
  std::function<void(std::vector<std::string>)> on_done;
  std::string lang = "English";
};

struct PrivacyTermsRequest {
  std::string parent;
  Palette theme = PALETTES[0].palette;
  std::function<void()> on_agree;    // after Proceed
  std::function<void()> on_decline;  // after Decline or a close
  std::string lang = "English";
  // The main window's language selector and its language switch; the terms dialog's language
  // choice is passed on to them. Either empty: only the dialog changes language.
  std::string combo_lang;
  std::function<void()> change_language;
};

class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // An OK-only box with the warning, error or information icon, owned by `parent`.
  virtual void show_warning(const std::string& parent, const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& parent, const std::string& title, const std::string& text) = 0;
  virtual void show_info(const std::string& parent, const std::string& title, const std::string& text) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) = 0;
  // A Yes/No question with the warning icon; true for Yes.
  virtual bool ask_yes_no_warning(const std::string& parent, const std::string& title, const std::string& text) = 0;
  // The confirmation dialogs. Each returns at once; the answer comes through the request's callbacks.
  virtual void open_preflight_checklist(PreflightChecklistRequest request) = 0;
  virtual void open_deferred_folders(DeferredFoldersRequest request) = 0;
  virtual void open_privacy_terms(PrivacyTermsRequest request) = 0;
  // The folder chooser; "" when it was cancelled. An empty `initial_dir` leaves the chooser's own
  // choice of starting folder.
  virtual std::string choose_directory(const std::string& parent, const std::string& title,
                                       const std::string& initial_dir) = 0;
  // The open-file chooser with its file types, in order: (description, patterns separated by
  // blanks, such as "*.exe *.zip"). "" when it was cancelled.
  virtual std::string ask_open_filename(const std::string& parent, const std::string& title,
                                        const std::vector<std::pair<std::string, std::string>>& filetypes) = 0;
  // A modal prompt for one secret line: `text` above an entry that shows every character as
  // `mask`, with OK and Cancel. The answer, or nullopt for Cancel or a close. This default shows
  // nothing and answers as cancelled.
  virtual std::optional<std::string> ask_masked_string(const std::string& parent, const std::string& title,
                                                       const std::string& text, const std::string& mask) {
    (void)parent;
    (void)title;
    (void)text;
    (void)mask;
    return std::nullopt;
  }
};

// The toolkit's own dialogs, shown on the interface thread of `interp`. The confirmation dialogs
// are windows of the interface library: TkConfirmationDialogs (ui_modals/dialogs_basic) opens
// them; here they throw std::logic_error.
class TkWindowDialogs : public WindowDialogs {
 public:
  explicit TkWindowDialogs(tk::Interp& interp) : tk_(interp) {}
  void show_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_error(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_info(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void open_preflight_checklist(PreflightChecklistRequest request) override;
  void open_deferred_folders(DeferredFoldersRequest request) override;
  void open_privacy_terms(PrivacyTermsRequest request) override;
  std::string choose_directory(const std::string& parent, const std::string& title,
                               const std::string& initial_dir) override;
  std::string ask_open_filename(const std::string& parent, const std::string& title,
                                const std::vector<std::pair<std::string, std::string>>& filetypes) override;
  std::optional<std::string> ask_masked_string(const std::string& parent, const std::string& title,
                                               const std::string& text, const std::string& mask) override;

 protected:
  tk::Interp& tk_;
};

// Dialogs that answer from a script and record what was asked, for tests and for runs without a
// person. Unscripted questions answer No and unscripted choosers are cancelled.
class ScriptedWindowDialogs final : public WindowDialogs {
 public:
  struct Shown {
    std::string kind;  // "warning", "error", "info", "yesno", "yesno_warning", "directory", "open_file",
                       // "preflight", "deferred", "privacy"
    std::string parent;
    std::string title;
    std::string text;  // the message, the initial folder of a chooser, or a dialog's language
  };

  // Queues the answer of the next question / the folder of the next chooser ("" = cancelled).
  void answer_yes_no(bool yes) { yes_no_.push_back(yes); }
  void answer_directory(std::string folder) { directories_.push_back(std::move(folder)); }
  void answer_open_file(std::string path) { open_files_.push_back(std::move(path)); }
  // The answer of the next masked prompt (nullopt = cancelled). Unscripted prompts are cancelled.
  void answer_masked(std::optional<std::string> answer) { masked_.push_back(std::move(answer)); }
  // The answers of the next confirmation dialogs. Unscripted, the checklist is cancelled (nothing
  // is called), the deferred folders are skipped (an empty list) and the terms are declined.
  void answer_preflight(bool confirm) { preflight_.push_back(confirm); }
  void answer_deferred(std::vector<std::string> folders) { deferred_.push_back(std::move(folders)); }
  void answer_privacy(bool agree) { privacy_.push_back(agree); }
  // The requests of the confirmation dialogs, as opened.
  const std::vector<PreflightChecklistRequest>& preflight_requests() const { return preflight_requests_; }
  const std::vector<DeferredFoldersRequest>& deferred_requests() const { return deferred_requests_; }
  const std::vector<PrivacyTermsRequest>& privacy_requests() const { return privacy_requests_; }

  const std::vector<Shown>& shown() const { return shown_; }
  // The shown dialogs of one kind.
  std::vector<Shown> shown(const std::string& kind) const;
  void clear() { shown_.clear(); }

  void show_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_error(const std::string& parent, const std::string& title, const std::string& text) override;
  void show_info(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no(const std::string& parent, const std::string& title, const std::string& text) override;
  bool ask_yes_no_warning(const std::string& parent, const std::string& title, const std::string& text) override;
  void open_preflight_checklist(PreflightChecklistRequest request) override;
  void open_deferred_folders(DeferredFoldersRequest request) override;
  void open_privacy_terms(PrivacyTermsRequest request) override;
  std::string choose_directory(const std::string& parent, const std::string& title,
                               const std::string& initial_dir) override;
  // Recorded as kind "open_file" with the file types as text ("desc|patterns;desc|patterns").
  std::string ask_open_filename(const std::string& parent, const std::string& title,
                                const std::vector<std::pair<std::string, std::string>>& filetypes) override;
  // Recorded as kind "masked" with the prompt's text (never the answer).
  std::optional<std::string> ask_masked_string(const std::string& parent, const std::string& title,
                                               const std::string& text, const std::string& mask) override;

 private:
  std::vector<Shown> shown_;
  std::deque<bool> preflight_;
  std::deque<std::vector<std::string>> deferred_;
  std::deque<bool> privacy_;
  std::vector<PreflightChecklistRequest> preflight_requests_;
  std::vector<DeferredFoldersRequest> deferred_requests_;
  std::vector<PrivacyTermsRequest> privacy_requests_;
  std::deque<bool> yes_no_;
  std::deque<std::string> directories_;
  std::deque<std::string> open_files_;
  std::deque<std::optional<std::string>> masked_;
};

}  // namespace kestrix
