// Asking for the privacy terms, and what agreeing and declining do.

#include "kestrix/app_main_mixins/display_state/privacy_terms.hpp"

#include "kestrix/app_info.hpp"
#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/platform/exit_request.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// The returned function holds `dialogs` by reference, so the dialogs object must outlive it; the
// selector name and the language callback are its own.
PrivacyTermsDialog window_privacy_terms_dialog(WindowDialogs& dialogs, std::string combo_lang,
                                               std::function<void()> change_language) {
  return [&dialogs, combo_lang = std::move(combo_lang), change_language = std::move(change_language)](
             const std::string& parent, const Palette& theme, std::function<void()> on_agree,
             std::function<void()> on_decline, const std::string& lang) {
    PrivacyTermsRequest request;
    request.parent = parent;
    request.theme = theme;
    request.on_agree = std::move(on_agree);
    request.on_decline = std::move(on_decline);
    request.lang = lang;
    // Copied, not moved, as is the language callback below: the function keeps its own values and
    // can be called again.
    request.combo_lang = combo_lang;
    request.change_language = change_language;
    dialogs.open_privacy_terms(std::move(request));
  };
}

std::string terms_acceptance_line(const std::string& when) { return std::string(APP_VERSION) + " | " + when; }

// An empty function brings back the window's own dialog, because the prompt tests for one before
// each use.
void DisplayStateMixin::_set_privacy_terms_dialog(PrivacyTermsDialog dialog) { _privacy_terms_dialog = std::move(dialog); }

void DisplayStateMixin::_prompt_privacy_terms() {
  PrivacyTermsDialog dialog = _privacy_terms_dialog
                                  ? _privacy_terms_dialog
                                  : window_privacy_terms_dialog(_get_window_dialogs(), combo_lang, [this] { _change_language(); });
  // Both callbacks hold `this`, and the dialog may return before the answer, so the mixin must
  // live until one of them has run.
  dialog(".", t_cfg, [this] { _on_agree(); }, [this] { _on_decline(); }, current_lang.get());
}

void DisplayStateMixin::_on_agree() {
  try {
    // The acceptance is written before the window appears, and a file error does not stop the
    // steps below.
    app_state::write_terms_acceptance(TERMS_ACCEPTED_PATH(), terms_acceptance_line(local_isoformat_now()));
  } catch (const OSError& e) {
    // The user works all the same; nothing was recorded, so the terms are asked again next time.
    get_app_logger()->warn("Cannot persist terms acceptance: {}", e.what());
    write_stderr_line(std::string("[TERMS SAVE WARNING] Cannot persist acceptance: ") + e.what());
  }
  tk::Interp& tk = interp();
  tk("wm", "deiconify", ".");
  tk("raise", ".");
  tk("focus", "-force", ".");
  // The check is only scheduled here: it runs from the event loop, after this callback has
  // returned and the window has been shown.
  tk.after(TERMS_AGREED_SESSION_CHECK_DELAY_MS, [this] { _check_incomplete_session_on_startup(); });
}

void DisplayStateMixin::_on_decline() {
  // Nothing is written: no acceptance, no settings, no cache change. The hand-off stops with the
  // window, and the program ends in order with 0.
  _closing_in_progress = true;
  // With the flag set above, a close request that reaches `_on_close` returns at once, so it
  // neither saves settings nor destroys the window a second time.
  interp()("destroy", ".");
  // The throw comes last because it leaves the function; whatever called `on_decline` has to let
  // it pass for the program to end.
  throw platform::ExitRequest{0};
}

}  // namespace kestrix
