#pragma once
// The last gate before a run: what the run will do (sources, destination, free space, mode,
// formats), the archive notice, and four safety confirmations that must all stay ticked for the
// start button to work.

#include <string>

#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/platform/volume_space.hpp"
#include "kestrix/tk/variable.hpp"
#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"

namespace kestrix {

class PreFlightChecklistModal final : public ModalDialog {
 public:
  // Opens the checklist and returns at once; the window owns the object.
  static PreFlightChecklistModal* open(tk::Interp& tk, PreflightChecklistRequest request,
                                       const platform::VolumeSpaceProvider& volumes = platform::system_volume_space());

  std::string lang;
  std::string profile;
  long long archive_count = 0;
  tk::BooleanVar var_c1, var_c2, var_c3, var_c4;
  std::string btn_confirm, btn_cancel;
  std::string row_values[5];  // the value labels of the summary rows, top to bottom
  std::string banner, lbl_music_notice, lbl_archive_line;
  bool banner_shown() const { return is_audio_prof() || archive_count > 0; }

  void _validate_checks();
  void _confirm();
  void _cancel() { destroy_window(); }

 private:
  PreFlightChecklistModal(tk::Interp& tk, PreflightChecklistRequest request,
                          const platform::VolumeSpaceProvider& volumes);
  bool is_audio_prof() const { return !profile.empty() && profile != "movies" && profile != "photos"; }
  void _center_modal();
  void _build_ui(const platform::VolumeSpaceProvider& volumes);

  PreflightChecklistRequest req_;
};

}  // namespace kestrix
