#pragma once
// The window dialogs of the program with its confirmation dialogs: the toolkit's message boxes
// and folder chooser, plus the pre-flight checklist, the deferred executable folders and the
// privacy terms as windows of their own.

#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/platform/volume_space.hpp"

namespace kestrix {

class TkConfirmationDialogs final : public TkWindowDialogs {
 public:
  explicit TkConfirmationDialogs(tk::Interp& interp,
                                 const platform::VolumeSpaceProvider& volumes = platform::system_volume_space())
      : TkWindowDialogs(interp), volumes_(volumes) {}
  void open_preflight_checklist(PreflightChecklistRequest request) override;
  void open_deferred_folders(DeferredFoldersRequest request) override;
  void open_privacy_terms(PrivacyTermsRequest request) override;

 private:
  const platform::VolumeSpaceProvider& volumes_;
};

}  // namespace kestrix
