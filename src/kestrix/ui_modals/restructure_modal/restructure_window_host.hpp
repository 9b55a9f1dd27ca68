#pragma once
// What the restructure window needs of the main window, and nothing more. The curation feature
// class implements it; the window never sees the application object itself. Every operation is
// called on the interface thread, except safe_update_ui, host_cancel_requested and restructure
// (the run's worker).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix {

namespace tk {
class Interp;
}
class WindowDialogs;

class RestructureWindowHost {
 public:
  virtual ~RestructureWindowHost() = default;
  virtual tk::Interp& interp() = 0;
  // The main window's path (the window's parent).
  virtual std::string main_window() { return "."; }
  // The text of a key in the interface language, with its named values.
  virtual std::string t(std::string_view key, const I18nArgs& kwargs = {}) = 0;
  // The active palette and interface language.
  virtual Palette palette() = 0;
  virtual std::string current_lang() = 0;
  // The main window's destination, collection suffix and profile as typed.
  virtual std::string dst_text() = 0;
  virtual std::string coll_suffix_text() = 0;
  virtual std::string profile_text() = 0;
  // The folder-layout choice: its selected index (-1 for none), or none when there is no choice.
  virtual std::optional<int> struct_index() = 0;
  // Its number of entries; selects entry `index`.
  virtual int struct_count() = 0;
  virtual void select_struct(int index) = 0;
  // The busy state of long operations.
  virtual bool is_processing() = 0;
  virtual void set_processing(bool value) = 0;
  // Enters (false) or leaves (true) the main window's running state. On entering, the run
  // controls that a restructuring does not obey (pause) are turned off.
  virtual void set_pipeline_buttons_state(bool enabled) = 0;
  virtual void append_log(const std::string& text) = 0;
  // Queues `fn` for the interface thread (any thread).
  virtual void safe_update_ui(std::function<void()> fn) = 0;
  // Starts `body` as the main window's one long-operation worker; false when the application is
  // closing (nothing started).
  virtual bool start_worker(std::function<void()> body) = 0;
  // True once the main window's own cancel was requested (its close, for one); any thread.
  virtual bool host_cancel_requested() = 0;
  virtual void save_app_state() = 0;
  virtual WindowDialogs& dialogs() = 0;
  // The restructuring itself (the worker thread).
  virtual restructure::RestructureResult restructure(const std::string& collection_dir, int target_struct_idx,
                                                     bool dry_run, const restructure::ProgressCallback& progress_cb,
                                                     const restructure::CancelCheck& cancel_check) = 0;
};

}  // namespace kestrix
