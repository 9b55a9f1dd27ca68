/*
 * Ties a C++ object's lifetime to its Tk window. Events reach the object through commands bound to
 * <Destroy> and <Map>, while a teardown callback covers the interpreter's end. Both endings meet
 * in release_now, which runs the stored release and may free the object. The alive, mapped and
 * interpreter-gone flags keep late or repeated events from acting twice.
 */
#include "kestrix/tk/owned_toplevel.hpp"

#include <stdexcept>

#include "kestrix/tk/owned_commands.hpp"

namespace kestrix::tk {

bool set_grab(Interp& tk, const std::string& path, int attempts, const std::function<void(const TclError&)>& refused) {
  for (int attempt = 1;; ++attempt) {
    try {
      tk("grab", "set", path);
      return true;
    } catch (const TclError& e) {
      // With attempts at 3, two refusals are retried at once and the third is reported; zero or
      // less still makes one try.
      if (attempt >= attempts) {
        if (refused) refused(e);
        return false;
      }
    }
  }
}

void release_grab(Interp& tk, const std::string& path) {
  try {
    tk("grab", "release", path);
  } catch (const TclError&) {
  }
}

OwnedToplevel::~OwnedToplevel() {
  // The interpreter took its commands, timers and teardown list with it.
  if (interpreter_gone_) return;
  // Both callbacks capture this, so a pending one must not outlive the object; an id of 0 means
  // none is pending.
  if (teardown_id_ != 0) tk_.cancel_at_teardown(teardown_id_);
  if (release_id_ != 0) tk_.after_cancel(release_id_);
  delete_owned_commands(tk_, commands_);
}

const std::string& OwnedToplevel::create(const std::string& parent, const std::string& stem, ToplevelHooks hooks) {
  if (!path_.empty()) throw std::logic_error("the top-level window exists already");
  const std::string base = (parent.empty() || parent == ".") ? std::string() : parent;
  // Stored before the window is created, so abandon can find the widget if a later step throws.
  path_ = free_child_path(tk_, base, stem);
  hooks_ = std::move(hooks);
  tk_("toplevel", path_);
  teardown_id_ = tk_.at_teardown([this] {
    // Cleared first because this callback is already running and needs no cancelling; the flags
    // are set before the hook and the release can look at them.
    teardown_id_ = 0;
    alive_ = false;
    interpreter_gone_ = true;
    if (hooks_.teardown) hooks_.teardown();
    release_now();  // may free this object: nothing follows
  });
  const std::string destroyed = command_args([this](const Args& a) {
    if (a.size() > 1 && a[1] == path_) on_destroyed();
    return std::string();
  });
  // The leading "+" adds to existing bindings instead of replacing them, and %W arrives as a[1],
  // the path the command compares with its own.
  tk_("bind", path_, "<Destroy>", "+" + destroyed + " %W");
  if (hooks_.first_map) bind_map();
  return path_;
}

void OwnedToplevel::grab_at_first_map(MapGrab grab) {
  grab_ = std::move(grab);
  grab_wanted_ = true;
  bind_map();
}

void OwnedToplevel::bind_map() {
  // Both a first_map hook and a grab request come here, and one binding serves both.
  if (map_bound_) return;
  map_bound_ = true;
  const std::string mapped = command_args([this](const Args& a) {
    if (a.size() > 1 && a[1] == path_) on_first_map();
    return std::string();
  });
  tk_("bind", path_, "<Map>", "+" + mapped + " %W");
}

void OwnedToplevel::map_now_if_viewable() {
  if (!mapped_ && alive_ && tk_.eval("winfo", "viewable", path_) == "1") on_first_map();
}

void OwnedToplevel::on_first_map() {
  if (mapped_ || !alive_) return;
  // Set before the grab and the hook, so a further <Map> or a map_now_if_viewable call from the
  // hook does nothing.
  mapped_ = true;
  if (grab_wanted_) set_grab(tk_, path_, grab_.attempts, grab_.refused);
  if (hooks_.first_map) hooks_.first_map();
}

void OwnedToplevel::hold(std::shared_ptr<void> owner) {
  release_ = [keep = std::move(owner)]() mutable { keep.reset(); };
}

void OwnedToplevel::hold(std::function<void()> release) { release_ = std::move(release); }

void OwnedToplevel::abandon() {
  // Comes before the destroy, so on_destroyed returns early when <Destroy> arrives.
  alive_ = false;
  destroy_widget_if_exists(tk_, path_);
}

bool OwnedToplevel::exists() const { return alive_ && widget_exists(tk_, path_); }

void OwnedToplevel::destroy() {
  if (alive_ && tk_.eval("winfo", "exists", path_) == "1") tk_("destroy", path_);
}

void OwnedToplevel::release_grab() { tk::release_grab(tk_, path_); }

std::string OwnedToplevel::command(std::function<void()> fn) {
  return create_owned_command(tk_, commands_, std::move(fn));
}

std::string OwnedToplevel::command_args(CommandFn fn) { return create_owned_command(tk_, commands_, std::move(fn)); }

void OwnedToplevel::on_destroyed() {
  if (!alive_) return;
  if (hooks_.destroyed) hooks_.destroyed();
  alive_ = false;
  // While the interpreter goes, its teardown releases the object.
  if (release_ && !tk_.dying()) {
    // The <Destroy> command is still running here, and freeing the object now would delete that
    // command under it.
    release_id_ = tk_.after_idle([this] {
      release_id_ = 0;
      release_now();  // may free this object: nothing follows
    });
  }
}

void OwnedToplevel::release_now() {
  // Moved to a local so the callable survives the object it may free, and emptied so it cannot run
  // twice.
  std::function<void()> release = std::move(release_);
  release_ = nullptr;
  if (release) release();
}

}  // namespace kestrix::tk
