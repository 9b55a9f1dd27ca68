#pragma once
// The restructure window: a modal window over the main window with the collection folder, the
// target layout (0 to 3) and the simulation switch, the status line, the progress bar and the
// Apply and Cancel buttons. Apply runs the restructuring on the main window's worker with live
// progress; closing during a run asks the run to stop at the next file and closes the window
// once it has.
//
// The run's state outlives the window (RestructureRunState): every step the worker queues checks
// that the window still exists, and the end steps restore the main window in any case.

#include <cstdint>
#include <memory>
#include <string>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/tk/variable.hpp"
#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"
#include "kestrix/ui_modals/restructure_modal/restructure_window_host.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

class RestructureFoldersModal;

// Shared by the window and its run (interface thread, but cancel_flag, which the worker reads).
struct RestructureRunState {
  bool active = false;
  bool close_pending = false;
  platform::Event cancel_flag;
  RestructureFoldersModal* window = nullptr;  // null once the window is gone
};

// The default collection folder: "Kestrix " + the cleaned suffix ("media") under the destination
// when that folder exists, else the destination itself; "" without a destination.
std::string restructure_default_folder(const std::string& dst_text, const std::string& coll_suffix_text);
// The initial layout: the choice's index for the photos profile (clamped to 0..3), else 0.
int restructure_initial_layout(const std::string& profile, std::optional<int> struct_index);
// The progress line: "1,234/5,678 (21.7%) | " + the engine's text.
std::string restructure_progress_line(std::int64_t done_n, std::int64_t tot_n, double pct, const std::string& eta_info);

// The width in pixels where the description wraps.
inline constexpr int RESTRUCTURE_DESC_WRAP_PX = 610;
// The description as the window draws it: a Chinese or Japanese text broken into its lines by the
// rules of those languages at the wrap width, in `font`; other texts unchanged.
std::string restructure_description(tk::Interp& tk, const std::string& text, const tk::Obj& font);
// The percentage of a report (100 for a total of 0).
double restructure_progress_pct(std::int64_t done_n, std::int64_t tot_n);

class RestructureFoldersModal : public ModalDialog {
 public:
  // Builds and shows the window; it frees itself once its window is gone.
  static RestructureFoldersModal* open(RestructureWindowHost& app);
  // The window opened last while it is still there, else null (for tests and diagnostics).
  static RestructureFoldersModal* latest();

  RestructureWindowHost& app;
  Palette palette;
  std::string ui_font;
  tk::StringVar var_folder;
  tk::StringVar var_layout;  // "0" .. "3"
  tk::BooleanVar var_dry;
  std::shared_ptr<RestructureRunState> run = std::make_shared<RestructureRunState>();
  std::string lbl_prog;
  std::string pbar;
  std::string ent_dir;
  std::string chk_dry;
  std::vector<std::string> radio_layouts;
  std::string lbl_heading, lbl_desc, lbl_folder, lbl_layout;
  std::shared_ptr<RoundedButton> btn_pick;
  std::shared_ptr<RoundedButton> btn_apply;
  std::shared_ptr<RoundedButton> btn_cancel;

  void _pick_folder();
  void _on_close_modal();
  void _run_restruct();

 private:
  explicit RestructureFoldersModal(RestructureWindowHost& app);
  ~RestructureFoldersModal() override;
  void _build_ui();
  tk::Obj ui(int size, bool bold = false) const;
};

}  // namespace kestrix
