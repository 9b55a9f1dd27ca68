/*
 * Binds one Tcl interpreter to the thread that constructs it and carries C++ callbacks into Tcl as
 * commands, variable traces, timers and posted events. Tcl holds raw pointers to small heap
 * records, so a record has to be withdrawn from Tcl before it is freed. Callbacks run through
 * `run_guarded`, which keeps C++ exceptions out of Tcl's C frames and parks an exit request until
 * `mainloop` can throw it. Other threads enter through `post`, which shares a mutex and an `alive`
 * flag with the destructor. The destructor works in a strict order: posts, timers, traces,
 * widgets, teardown functions, then the interpreter itself.
 */
#include "kestrix/tk/interp.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "kestrix/platform/exit_request.hpp"

namespace kestrix::tk {

namespace {

std::once_flag g_tcl_started;

// An exit request raised inside a callback of this thread, waiting to leave the event loop.
thread_local std::optional<int> t_pending_exit;

// Tcl calls the trampolines from C code, which an exception must not unwind through, so every
// exception ends here.
template <class F>
void run_guarded(F&& f) {
  try {
    f();
  } catch (const platform::ExitRequest& r) {
    // The first request wins: if callbacks ask for exit codes 2 and then 3 before the loop looks,
    // it leaves with 2.
    if (!t_pending_exit) t_pending_exit = r.code;
  } catch (const std::exception& e) {
    Interp::report_callback_exception(e.what());
  } catch (...) {
    Interp::report_callback_exception("unknown exception");
  }
}

// Owned by the Tcl command: `command_deleted` frees it when the command goes, whether by
// `delete_command`, a script or the end of the interpreter.
struct CommandData {
  CommandFn fn;
};

// `header` has to stay the first member, because Tcl hands back a `Tcl_Event*` that is cast to
// this type. Tcl frees the block as raw memory without running destructors, so the function sits
// behind a pointer that is deleted by hand.
struct PostEvent {
  Tcl_Event header;
  std::function<void()>* fn;
  const void* owner;  // the PostQueue that queued it
};

// Returning 1 tells Tcl that the event is done and its memory can be freed. The function is taken
// over before it runs, so it is deleted on leaving.
int post_event_proc(Tcl_Event* ev, int /*flags*/) {
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<std::function<void()>> fn(pe->fn);
  pe->fn = nullptr;
  if (fn && *fn) run_guarded(*fn);
  return 1;
}

// Called for each queued event of the thread: 1 removes the event, 0 keeps it. The `proc` test has
// to come first, since only events of this kind have the fields behind the header.
int drop_post_event(Tcl_Event* ev, ClientData owner) {
  if (ev->proc != post_event_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  if (pe->owner != owner) return 0;  // another interpreter of this thread queued it
  delete pe->fn;
  pe->fn = nullptr;
  return 1;
}

}  // namespace

// Shared by the interpreter and the threads inside `post`, so the mutex outlives the interpreter
// if a poster still holds it. `alive` is read and cleared under the mutex; the address marks which
// events belong to this interpreter.
struct Interp::PostQueue {
  std::mutex mutex;
  bool alive = true;
  Tcl_ThreadId thread = nullptr;
};

// Tcl keeps the address of this record as client data. The map holds it by `unique_ptr`, so the
// address stays the same when ownership moves into the map.
struct Interp::Timer {
  Interp* owner = nullptr;
  std::uint64_t id = 0;
  bool idle = false;
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
};

struct Interp::Trace {
  Interp* owner = nullptr;
  std::string name;
  std::function<void()> fn;
};

void Interp::report_callback_exception(const char* what) {
  std::fprintf(stderr, "Exception in Tk callback\n%s\n", what != nullptr ? what : "");
  std::fflush(stderr);
}

Interp::Interp() {
  std::call_once(g_tcl_started, [] { Tcl_FindExecutable("kestrix"); });
  interp_ = Tcl_CreateInterp();
  thread_ = Tcl_GetCurrentThread();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // The message is copied before the interpreter that owns it is deleted. The cleanup is done
    // here because a constructor that throws gets no destructor call.
    std::string err = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError(err);
  }
  posts_ = std::make_shared<PostQueue>();
  posts_->thread = thread_;
  call({"namespace", "eval", "::kx", ""});  // home of the generated callback names
}

Interp::~Interp() {
  if (interp_ == nullptr) return;
  dying_ = true;  // from here on nothing new is scheduled
  {
    // `post` queues its event under the same mutex, so after this block no new event can appear,
    // and the deletion below catches the ones already queued.
    std::lock_guard lock(posts_->mutex);
    posts_->alive = false;
  }
  Tcl_DeleteEvents(drop_post_event, posts_.get());
  cancel_all_timers();
  // Traces go before the widgets, so a variable written while widgets are destroyed no longer
  // calls into C++.
  for (auto& [id, tr] : traces_) {
    Tcl_UntraceVar2(interp_, tr->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_trampoline, tr.get());
  }
  traces_.clear();
  if (Tk_MainWindow(interp_) != nullptr) {
    // Evaluated directly rather than through `call`, which would throw on an error; here the
    // result is ignored. New Tcl values start with no references, so they are held during the
    // evaluation.
    Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (auto* w : words) Tcl_IncrRefCount(w);
    Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
  }
  // The last widget is gone: what belongs to the interpreter goes now, while Tcl still works.
  while (!teardown_.empty()) {
    // Each entry is taken out before it runs, and the loop starts again from the beginning, so a
    // function may add or cancel other entries. Ids grow, so they run in the order of
    // registration.
    auto it = teardown_.begin();
    std::function<void()> fn = std::move(it->second);
    teardown_.erase(it);
    if (fn) run_guarded(fn);
  }
  // Nothing scheduled during the teardown may outlive the interpreter: another interpreter of
  // this thread would run it on freed memory.
  cancel_all_timers();
  Tcl_DeleteEvents(drop_post_event, posts_.get());
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
}

// Tcl finds an idle call by its procedure and client data, but a timer by its token. Both must be
// withdrawn before `clear` frees the records.
void Interp::cancel_all_timers() {
  for (auto& [id, t] : timers_) {
    if (t->idle) {
      Tcl_CancelIdleCall(timer_trampoline, t.get());
    } else {
      Tcl_DeleteTimerHandler(t->token);
    }
  }
  timers_.clear();
}

std::uint64_t Interp::at_teardown(std::function<void()> fn) {
  std::uint64_t id = ++counter_;
  teardown_[id] = std::move(fn);
  return id;
}

void Interp::cancel_at_teardown(std::uint64_t id) { teardown_.erase(id); }

bool Interp::on_interface_thread() const { return Tcl_GetCurrentThread() == thread_; }

void Interp::require_interface_thread() const {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
}

// The words reach Tcl as finished values, so spaces, `$` or brackets in them are not substituted.
// `raw` only borrows the pointers; `words` keeps the values alive during the call. Names resolve
// at global level even when a callback runs inside a Tcl procedure.
Obj Interp::call(const std::vector<Obj>& words) {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const auto& w : words) raw.push_back(w.get());
  if (Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw TclError(Tcl_GetStringResult(interp_));
  }
  return Obj(Tcl_GetObjResult(interp_));
}

// With the counter at 6, prefix "cb" gives "::kx::cb7". Timers, traces and teardown entries draw
// on the same counter, which is raised before use, so 0 is not handed out as an id.
std::string Interp::next_name(const char* prefix) { return std::string("::kx::") + prefix + std::to_string(++counter_); }

int Interp::command_trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* data = static_cast<CommandData*>(cd);
  // A callback may delete its own command (a button whose action destroys its owner): the data
  // stays alive until the call has returned.
  Tcl_Preserve(data);
  Args args;
  args.reserve(static_cast<std::size_t>(objc));
  for (int i = 0; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
  std::string result;
  // If the callback throws, `result` stays empty and Tcl still gets TCL_OK, so the calling script
  // carries on.
  run_guarded([&] { result = data->fn(args); });
  Tcl_Release(data);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
  return TCL_OK;
}

// Frees the data at once, or after the last `Tcl_Release` when the command is deleted during its
// own call.
void Interp::command_deleted(ClientData cd) {
  Tcl_EventuallyFree(cd, [](char* p) { delete reinterpret_cast<CommandData*>(p); });
}

std::string Interp::create_command(CommandFn fn, std::string name) {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
  if (name.empty()) name = next_name("cb");
  auto* data = new CommandData{std::move(fn)};
  Tcl_CreateObjCommand(interp_, name.c_str(), command_trampoline, data, command_deleted);
  return name;
}

std::string Interp::create_command(std::function<void()> fn) {
  return create_command([f = std::move(fn)](const Args&) {
    f();
    return std::string();
  });
}

void Interp::delete_command(const std::string& name) {
  if (interp_ != nullptr) Tcl_DeleteCommand(interp_, name.c_str());
}

std::string Interp::get_var(const std::string& name) const {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (v == nullptr) throw TclError(Tcl_GetStringResult(interp_));
  return Obj(v).str();
}

bool Interp::var_exists(const std::string& name) const {
  return Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

void Interp::set_var(const std::string& name, const Obj& value) {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
  if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw TclError(Tcl_GetStringResult(interp_));
  }
}

char* Interp::trace_trampoline(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
  if ((flags & TCL_TRACE_WRITES) != 0) {
    auto* tr = static_cast<Trace*>(cd);
    run_guarded(tr->fn);
  }
  return nullptr;
}

// The name is stored because Tcl removes a trace only when name, flags, procedure and client data
// all match those given here. On failure the record is freed and nothing is registered.
std::uint64_t Interp::trace_var(const std::string& name, std::function<void()> fn) {
  auto tr = std::make_unique<Trace>();
  tr->owner = this;
  tr->name = name;
  tr->fn = std::move(fn);
  if (Tcl_TraceVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_trampoline, tr.get()) !=
      TCL_OK) {
    throw TclError(Tcl_GetStringResult(interp_));
  }
  std::uint64_t id = ++counter_;
  traces_[id] = std::move(tr);
  return id;
}

void Interp::untrace_var(std::uint64_t token) {
  auto it = traces_.find(token);
  if (it == traces_.end()) return;
  Tcl_UntraceVar2(interp_, it->second->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_trampoline,
                  it->second.get());
  traces_.erase(it);
}

void Interp::timer_trampoline(ClientData cd) {
  auto* t = static_cast<Timer*>(cd);
  Interp* owner = t->owner;
  // The function is moved out and the entry erased before the call, so inside the callback its id
  // is no longer pending and cancelling it does nothing.
  std::function<void()> fn = std::move(t->fn);
  owner->timers_.erase(t->id);  // destroys *t
  if (fn) run_guarded(fn);
}

std::uint64_t Interp::after(int ms, std::function<void()> fn) {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
  if (dying_) return 0;
  auto t = std::make_unique<Timer>();
  t->owner = this;
  t->id = ++counter_;
  t->fn = std::move(fn);
  t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_trampoline, t.get());
  std::uint64_t id = t->id;
  timers_[id] = std::move(t);
  return id;
}

std::uint64_t Interp::after_idle(std::function<void()> fn) {
  if (!on_interface_thread()) throw std::logic_error("Tcl called off the interface thread");
  if (dying_) return 0;
  auto t = std::make_unique<Timer>();
  t->owner = this;
  t->id = ++counter_;
  t->idle = true;
  t->fn = std::move(fn);
  Tcl_DoWhenIdle(timer_trampoline, t.get());
  std::uint64_t id = t->id;
  timers_[id] = std::move(t);
  return id;
}

void Interp::after_cancel(std::uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second->idle) {
    Tcl_CancelIdleCall(timer_trampoline, it->second.get());
  } else {
    Tcl_DeleteTimerHandler(it->second->token);
  }
  timers_.erase(it);
}

void Interp::put_photo_rgba(const std::string& image_name, int width, int height, const std::uint8_t* rgba) {
  Tk_PhotoHandle photo = Tk_FindPhoto(interp_, image_name.c_str());
  if (photo == nullptr) {
    call({"image", "create", "photo", image_name});
    photo = Tk_FindPhoto(interp_, image_name.c_str());
    if (photo == nullptr) throw TclError("cannot create photo image \"" + image_name + "\"");
  }
  // Sets the size explicitly, because putting a block can enlarge a photo but does not shrink one
  // left larger by an earlier picture.
  if (Tk_PhotoSetSize(interp_, photo, width, height) != TCL_OK) throw TclError(Tcl_GetStringResult(interp_));
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(rgba);
  block.width = width;
  block.height = height;
  // Bytes from one row to the next: a width of 10 gives 40, so rows must be packed without gaps.
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // The SET rule replaces old pixels, alpha included, where overlaying would let them show through
  // transparent parts.
  if (Tk_PhotoPutBlock(interp_, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw TclError(Tcl_GetStringResult(interp_));
  }
}

bool Interp::post(std::function<void()> fn) {
  std::shared_ptr<PostQueue> q = posts_;
  std::unique_lock lock(q->mutex);
  if (!q->alive) {
    lock.unlock();
    fn = nullptr;  // whatever the call holds is released outside the lock
    return false;
  }
  // Tcl releases a handled event with its own allocator, so the block has to come from `ckalloc`.
  auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = new std::function<void()>(std::move(fn));
  ev->owner = q.get();
  Tcl_ThreadQueueEvent(q->thread, &ev->header, TCL_QUEUE_TAIL);
  // Wakes the interface thread if it is blocked waiting for events; queueing alone does not.
  Tcl_ThreadAlert(q->thread);
  return true;
}

void Interp::mainloop() {
  // Discards a request left from before this loop. One raised in a nested `update` inside a
  // callback waits until the outer event returns below.
  t_pending_exit.reset();
  while (Tk_GetNumMainWindows() > 0) {
    Tcl_DoOneEvent(0);
    if (t_pending_exit) {
      int code = *t_pending_exit;
      t_pending_exit.reset();
      throw platform::ExitRequest{code};
    }
  }
}

void Interp::update() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
}

bool Interp::do_one_event(bool wait) { return Tcl_DoOneEvent(wait ? 0 : TCL_DONT_WAIT) != 0; }

void Interp::register_widget(const std::string& path, Widget* w) { widgets_[path] = w; }

void Interp::unregister_widget(const std::string& path, Widget* w) {
  auto it = widgets_.find(path);
  // The pointer is compared because a newer object may have registered the same path; the older
  // one's destructor must not remove it.
  if (it != widgets_.end() && it->second == w) widgets_.erase(it);
}

Widget* Interp::find_widget(const std::string& path) const {
  auto it = widgets_.find(path);
  return it == widgets_.end() ? nullptr : it->second;
}

Widget::Widget(Interp& interp, std::string path) : interp_(interp), path_(std::move(path)) {
  interp_.register_widget(path_, this);
}

Widget::~Widget() { interp_.unregister_widget(path_, this); }

// Asks Tk, since this object can outlive the widget behind its path.
bool Widget::exists() const { return interp_.call({"winfo", "exists", path_}).as_bool(); }

}  // namespace kestrix::tk
