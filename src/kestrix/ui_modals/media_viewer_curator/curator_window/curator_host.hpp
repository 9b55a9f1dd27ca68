#pragma once
// The parts of the main window the curator window reaches, handed by its launcher.

namespace kestrix {

class HostText;
struct HostSettingsState;
struct HostRunState;
class HostDialogs;
class MainWindowStructChoice;
class HostRun;

struct CuratorHost {
  HostText& text;                         // the interpreter, the texts, the hand-off
  HostSettingsState& settings;            // the profile, suffix, dry-run and client settings
  HostRunState& run_state;                // the thread registry its workers run on
  HostDialogs& dialogs;                   // the message boxes and questions
  MainWindowStructChoice& struct_choice;  // the folder structure chosen
  HostRun& run;                           // the run journal and the corrective actions' host
};

}  // namespace kestrix
