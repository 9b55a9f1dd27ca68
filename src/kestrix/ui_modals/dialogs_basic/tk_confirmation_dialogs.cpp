/*
 * Opens each confirmation window by handing the interpreter and the moved request to that window's
 * own open function. Only the pre-flight checklist also receives the volume provider, which is
 * held by reference and so must outlive this object.
 */
#include "kestrix/ui_modals/dialogs_basic/tk_confirmation_dialogs.hpp"

#include "kestrix/ui_modals/dialogs_basic/deferred_executable_folders_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/pre_flight_checklist_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/privacy_terms_modal.hpp"

namespace kestrix {

void TkConfirmationDialogs::open_preflight_checklist(PreflightChecklistRequest request) {
  PreFlightChecklistModal::open(tk_, std::move(request), volumes_);
}

void TkConfirmationDialogs::open_deferred_folders(DeferredFoldersRequest request) {
  DeferredExecutableFoldersModal::open(tk_, std::move(request));
}

void TkConfirmationDialogs::open_privacy_terms(PrivacyTermsRequest request) {
  PrivacyTermsModal::open(tk_, std::move(request));
}

}  // namespace kestrix
