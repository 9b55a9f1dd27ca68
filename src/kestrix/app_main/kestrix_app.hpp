#pragma once
// The one main window of the process and the object into which every feature of the main window
// is composed: the feature classes first, the toolkit's root window last. It owns every run
// setting as a bound interface variable, the run controls, the per-user paths and the main
// widgets, and it offers the host contract through which the feature classes reach one another.
// Construct exactly one, on the thread that then runs its event loop.

#include <string>

#include "kestrix/app_main_mixins/app_main_mixins.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// Delays of the one start-up hook, so that the window is drawn before any dialog opens.
inline constexpr int PRIVACY_PROMPT_DELAY_MS = 200;
inline constexpr int INCOMPLETE_SESSION_CHECK_DELAY_MS = 260;
// The application-wide keys of the lab bridge (both letter cases: with and without Caps Lock).
inline constexpr const char* LAB_BRIDGE_KEYS[] = {"<Control-Shift-L>", "<Control-Shift-l>",
                                                  "<Control-Shift-KeyPress-L>", "<Control-Shift-KeyPress-l>"};

class KestrixApp : public DisplayStateMixin,
                   public UiLayoutMixin,
                   public PipelineIngestMixin,
                   public CurationAuditMixin,
                   public tk::Interp {
 public:
  // Builds and shows the window and schedules the start-up hook; throws on any failure.
  KestrixApp();
  // Stops the hand-off, lets a running worker end, then the window goes.
  ~KestrixApp() override;
  KestrixApp(const KestrixApp&) = delete;
  KestrixApp& operator=(const KestrixApp&) = delete;

  tk::Interp& interp() override { return *this; }

  // Opens a new update checker over this window; no run guard.
  void _open_update_checker() override;

 protected:
  // The lab bridge key handler: opens the lab bridge path and stops the key's further handling.
  std::string _trigger_lab_bridge();
  // Reads the terms-acceptance file: true when it holds the running version.
  bool _terms_accepted() const;
};

}  // namespace kestrix
