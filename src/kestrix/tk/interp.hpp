#pragma once
// The Tcl/Tk interpreter of the interface thread. Every call is a list of Tcl values (never script
// text built from data); C++ callbacks sit behind command trampolines with an exception barrier;
// only post() may be called from another thread.

#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrix/tk/obj.hpp"
#include "kestrix/tk/tcl_error.hpp"

namespace kestrix::tk {

class Widget;

// Arguments of a command callback as text (word 0 is the command name).
using Args = std::vector<std::string>;
using CommandFn = std::function<std::string(const Args&)>;

class Interp {
 public:
  // Starts Tcl and Tk on the calling thread, which becomes the interface thread.
  // Throws TclError when Tk cannot start (no display, for example).
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }
  bool on_interface_thread() const;
  // Throws std::logic_error when called on another thread than the interface thread.
  void require_interface_thread() const;

  // Runs one command made of `words`, each word one value. Returns the result; throws TclError.
  Obj call(const std::vector<Obj>& words);
  Obj call(std::initializer_list<Obj> words) { return call(std::vector<Obj>(words)); }
  template <class... A>
  Obj operator()(A&&... words) {
    require_interface_thread();  // before any Tcl value is made on the wrong thread
    return call(std::vector<Obj>{Obj(std::forward<A>(words))...});
  }
  // Same as call(...).str().
  template <class... A>
  std::string eval(A&&... words) {
    require_interface_thread();
    return call(std::vector<Obj>{Obj(std::forward<A>(words))...}).str();
  }

  // Registers a C++ callback as a Tcl command and returns its name (generated when `name` is
  // empty). An exception thrown by `fn` is reported on standard error and does not reach Tcl.
  std::string create_command(CommandFn fn, std::string name = {});
  // Convenience for callbacks that take no arguments and return nothing.
  std::string create_command(std::function<void()> fn);
  void delete_command(const std::string& name);

  // Global variables.
  std::string get_var(const std::string& name) const;
  bool var_exists(const std::string& name) const;
  void set_var(const std::string& name, const Obj& value);
  // Runs `fn` after every write of the variable; returns a token for untrace_var.
  std::uint64_t trace_var(const std::string& name, std::function<void()> fn);
  void untrace_var(std::uint64_t token);

  // Timers (Tk's `after`): runs `fn` once after `ms` milliseconds. Returns an id for after_cancel.
  // Once the interpreter is being destroyed nothing is scheduled any more: the call returns 0,
  // an id that is never pending.
  std::uint64_t after(int ms, std::function<void()> fn);
  std::uint64_t after_idle(std::function<void()> fn);
  // Cancels a pending timer; unknown or fired ids are ignored.
  void after_cancel(std::uint64_t id);
  bool after_pending(std::uint64_t id) const { return timers_.count(id) != 0; }

  // Runs `fn` once while the interpreter is destroyed, after its last widget is gone and before
  // Tcl itself goes (for objects that belong to the interpreter and must be freed with it).
  // Returns an id for cancel_at_teardown.
  std::uint64_t at_teardown(std::function<void()> fn);
  void cancel_at_teardown(std::uint64_t id);
  // True once the destructor has begun.
  bool dying() const { return dying_; }

  // Fills photo image `image_name` (created when missing) with RGBA pixels, row-major.
  void put_photo_rgba(const std::string& image_name, int width, int height, const std::uint8_t* rgba);

  // Thread-safe: runs `fn` on the interface thread, in the order posted. Returns true when the
  // call was queued; false when the interpreter is going or gone (then `fn` is dropped at once).
  // A queued call that the interpreter's teardown drops is destroyed without being run.
  bool post(std::function<void()> fn);

  // Event loop: runs until every main window of this thread is destroyed. A platform::ExitRequest
  // thrown inside a callback leaves the loop: mainloop() throws it on once the callback returned.
  void mainloop();
  // Processes pending events without waiting (like Tk's `update`).
  void update();
  // Processes one event; waits for one when `wait` is true. Returns true when one was handled.
  bool do_one_event(bool wait);

  // Widget registry: the C++ object behind a widget path.
  void register_widget(const std::string& path, Widget* w);
  void unregister_widget(const std::string& path, Widget* w);
  Widget* find_widget(const std::string& path) const;
  template <class T>
  T* find(const std::string& path) const {
    return dynamic_cast<T*>(find_widget(path));
  }

  // Reports a failed callback on standard error, the way the toolkit reports callback errors.
  static void report_callback_exception(const char* what);

 private:
  struct PostQueue;
  struct Timer;
  struct Trace;

  std::string next_name(const char* prefix);
  static int command_trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static void command_deleted(ClientData cd);
  static void timer_trampoline(ClientData cd);
  void cancel_all_timers();
  static char* trace_trampoline(ClientData cd, Tcl_Interp* interp, const char* n1, const char* n2, int flags);

  Tcl_Interp* interp_ = nullptr;
  Tcl_ThreadId thread_ = nullptr;
  std::uint64_t counter_ = 0;
  std::shared_ptr<PostQueue> posts_;
  std::map<std::uint64_t, std::unique_ptr<Timer>> timers_;
  std::map<std::uint64_t, std::unique_ptr<Trace>> traces_;
  std::map<std::uint64_t, std::function<void()>> teardown_;
  bool dying_ = false;
  std::unordered_map<std::string, Widget*> widgets_;
};

// Base of every C++ object that stands behind a widget path; registers itself for the lookup.
class Widget {
 public:
  Widget(Interp& interp, std::string path);
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  Interp& interp() const { return interp_; }
  const std::string& path() const { return path_; }
  bool exists() const;

 private:
  Interp& interp_;
  std::string path_;
};

}  // namespace kestrix::tk
