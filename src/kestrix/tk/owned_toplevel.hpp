#pragma once
// The life of a top-level window that owns its C++ object. The window is created here, with a
// <Destroy> binding filtered on the window's own path (a top-level's bindings also see its
// children's events); from `hold` on, the window keeps its object alive: the object is released
// at an idle turn after the window's <Destroy>, once the destroy has finished with the object's
// commands, or at the interpreter's teardown when the window is still there then. An input
// grab, when the window takes one, waits for the window's first <Map>: X11 refuses a grab on a
// window that is not viewable yet.
//
// The object that owns an OwnedToplevel declares it as its last member, so that the window's
// commands are deleted right after the owner's destructor body, before any other member goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/tcl_error.hpp"

namespace kestrix::tk {

// What a window runs at the turns of its life; each may be left empty.
struct ToplevelHooks {
  // At the window's first <Map>, after the grab when one is asked for.
  std::function<void()> first_map;
  // At the window's <Destroy>, while alive() still holds; the object is released afterwards.
  std::function<void()> destroyed;
  // At the interpreter's teardown, when this object is still there (its window destroyed with the
  // interpreter's, or its release still waiting for an idle turn): after alive() turned false,
  // right before the release.
  std::function<void()> teardown;
};

// The input grab a window takes at its first <Map>.
struct MapGrab {
  // Tries of `grab set`: another client may hold the pointer for a moment.
  int attempts = 1;
  // Told the last refusal when no try succeeded; the window then works without the grab.
  std::function<void(const TclError&)> refused;
};

// `grab set` on `path`, tried up to `attempts` times; false (after telling `refused`, when given,
// the last error) when every try was refused.
bool set_grab(Interp& tk, const std::string& path, int attempts,
              const std::function<void(const TclError&)>& refused = {});
// `grab release` on `path`; an error of the toolkit (no grab held, no such window) is let be.
void release_grab(Interp& tk, const std::string& path);

class OwnedToplevel {
 public:
  explicit OwnedToplevel(Interp& tk) : tk_(tk) {}
  // Cancels the teardown and a pending release and deletes the window's commands; the window
  // itself is let be.
  ~OwnedToplevel();
  OwnedToplevel(const OwnedToplevel&) = delete;
  OwnedToplevel& operator=(const OwnedToplevel&) = delete;

  // Creates the top-level window at the first free path `parent` + `stem` + n (`parent` "" or
  // "." for the root) and binds its <Destroy>. Returns the path. Once only.
  const std::string& create(const std::string& parent, const std::string& stem, ToplevelHooks hooks = {});
  // Takes the input grab at the window's first <Map>.
  void grab_at_first_map(MapGrab grab);
  // Runs the first-map step (the grab, the hook) at once when the window is viewable already.
  void map_now_if_viewable();

  // From here on the window owns `owner`: released (the reference dropped) after the <Destroy>.
  void hold(std::shared_ptr<void> owner);
  // The same for an object without a shared owner: `release` frees it and runs once.
  void hold(std::function<void()> release);
  // The construction failed: the window counts as gone and is removed when it exists; nothing is
  // held, no hook runs.
  void abandon();

  const std::string& path() const { return path_; }
  Interp& interp() const { return tk_; }
  // False once the window's <Destroy> or the interpreter's teardown has come.
  bool alive() const { return alive_; }
  // The interpreter's teardown has come: the interpreter may be gone, and an owner that outlives
  // it (held elsewhere) must not call it any more, from its destructor either.
  bool interpreter_gone() const { return interpreter_gone_; }
  // alive() and the widget is there.
  bool exists() const;
  // Destroys the window when it is alive and there.
  void destroy();
  // `grab release` on the window; an error is let be.
  void release_grab();

  // A Tcl command that runs `fn`; deleted with this object.
  std::string command(std::function<void()> fn);
  // The same for a command that reads its arguments (word 0 is the command name).
  std::string command_args(CommandFn fn);

 private:
  void bind_map();
  void on_first_map();
  void on_destroyed();
  // Drops the hold; may free the object that owns this one: nothing may follow a call.
  void release_now();

  Interp& tk_;
  std::string path_;
  ToplevelHooks hooks_;
  MapGrab grab_;
  bool grab_wanted_ = false;
  bool map_bound_ = false;
  bool mapped_ = false;
  bool alive_ = true;
  bool interpreter_gone_ = false;
  std::function<void()> release_;
  std::vector<std::string> commands_;
  std::uint64_t teardown_id_ = 0;
  std::uint64_t release_id_ = 0;
};

}  // namespace kestrix::tk
