#pragma once
// The privacy, data-protection and terms-of-use dialog shown at the first start of a version: the
// terms in a chosen language, a mandatory agreement box, Proceed and Decline. Its language
// selector also switches the main window's language.

#include <functional>
#include <string>

#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/variable.hpp"
#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"

namespace kestrix {

class PrivacyTermsModal final : public ModalDialog {
 public:
  // Opens the dialog over `request.parent` and returns at once. The window owns the object, which
  // lives until the window is gone. `terms_path` "" = the resource file privacidade.txt.
  static PrivacyTermsModal* open(tk::Interp& tk, PrivacyTermsRequest request, std::string terms_path = {});

  std::string lang;
  std::string _raw_terms_file;
  tk::BooleanVar var_agree;
  std::string lbl_hdr_title, combo_priv_lang, lbl_hdr_sub, txt_box, chk_agree, btn_proceed, btn_decline;

  void _render_terms_text();
  void _on_switch_lang();
  void _check_toggle();
  void _confirm();
  void _decline();
  void _on_close() { _decline(); }
  std::string _read_terms_file() const;
  std::string _extract_localized_terms(const std::string& lang_name) const;

 private:
  PrivacyTermsModal(tk::Interp& tk, PrivacyTermsRequest request, std::string terms_path);
  void _build_ui();
  void _center();
  void close_with(std::function<void()> callback);

  PrivacyTermsRequest req_;
  std::string terms_path_;
};

}  // namespace kestrix
