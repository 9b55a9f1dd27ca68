#pragma once
// The privacy-terms gate: the terms are accepted once for every version of the program. The
// acceptance file holds one line, the version, " | " and the local time of the agreement.
// DisplayStateMixin's `_prompt_privacy_terms` asks (privacy_terms.cpp).

#include <functional>
#include <string>

#include "kestrix/constants_i18n/palettes.hpp"

namespace kestrix {

class WindowDialogs;

// After an agreement, the incomplete-session check runs this much later.
inline constexpr int TERMS_AGREED_SESSION_CHECK_DELAY_MS = 180;

// Shows the terms over `parent` in the colours of `theme` and the language `lang`, and returns at
// once or after the answer. It calls exactly one of the callbacks, once, after its window is gone:
// `on_agree` when the user accepted, `on_decline` when the user declined or closed the window.
using PrivacyTermsDialog = std::function<void(const std::string& parent, const Palette& theme,
                                              std::function<void()> on_agree, std::function<void()> on_decline,
                                              const std::string& lang)>;

// The terms dialog of `dialogs` (the terms window, or a scripted answer). Its language choice
// goes on to the main window's selector `combo_lang` and its `change_language`.
PrivacyTermsDialog window_privacy_terms_dialog(WindowDialogs& dialogs, std::string combo_lang,
                                               std::function<void()> change_language);

// The line the acceptance file holds: APP_VERSION, " | ", `when` (a local ISO time).
std::string terms_acceptance_line(const std::string& when);

}  // namespace kestrix
