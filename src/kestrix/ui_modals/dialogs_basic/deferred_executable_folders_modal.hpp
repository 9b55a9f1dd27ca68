#pragma once
// The audio folders that the scan set aside because they also hold executables: one unchecked
// row per folder; the user authorises folders one by one, and the answer is given exactly once.

#include <string>
#include <utility>
#include <vector>

#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/variable.hpp"
#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"

namespace kestrix {

class DeferredExecutableFoldersModal final : public ModalDialog {
 public:
  // Opens the dialog and returns at once; the window owns the object.
  static DeferredExecutableFoldersModal* open(tk::Interp& tk, DeferredFoldersRequest request);

  std::string lang;
  bool _dispatched = false;
  std::vector<std::pair<std::string, tk::BooleanVar>> _vars;
  std::string canvas, inner, inner_item;
  std::vector<std::string> row_checks;
  std::string btn_sel_all, btn_clr_all, btn_process, btn_skip;

  void _set_all_vars(bool value);
  void _confirm_selected();
  void _skip_all() { _finish_with({}); }
  void _finish_with(std::vector<std::string> selected);

 private:
  DeferredExecutableFoldersModal(tk::Interp& tk, DeferredFoldersRequest request);
  void _build_ui();

  DeferredFoldersRequest req_;
};

}  // namespace kestrix
