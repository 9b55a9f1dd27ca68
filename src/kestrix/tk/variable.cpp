/*
 * Each get and set passes through interp(), which throws std::logic_error for an unbound variable
 * or a wrong thread before Tcl is touched; the value itself lives in the Tcl variable called
 * name_, so copies of a bound object share it.
 */
#include "kestrix/tk/variable.hpp"

#include <atomic>
#include <stdexcept>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

namespace {
// The count is raised before use, so the first generated name is ::kx::var1.
std::atomic<unsigned long> g_counter{0};
std::string generated_name() { return "::kx::var" + std::to_string(++g_counter); }
}  // namespace

Variable::Variable(Interp& interp, std::string name)
    : interp_(&interp), name_(name.empty() ? generated_name() : std::move(name)) {}

Interp& Variable::interp() const {
  if (interp_ == nullptr) throw std::logic_error("interface variable used before it was created");
  if (!interp_->on_interface_thread()) throw std::logic_error("interface variable used off the interface thread");
  return *interp_;
}

StringVar::StringVar(Interp& interp, const std::string& initial, std::string name)
    : Variable(interp, std::move(name)) {
  set(initial);
}

std::string StringVar::get() const { return interp().get_var(name_); }

void StringVar::set(const std::string& value) { interp().set_var(name_, Obj(value)); }

BooleanVar::BooleanVar(Interp& interp, bool initial, std::string name) : Variable(interp, std::move(name)) {
  set(initial);
}

bool BooleanVar::get() const {
  // Read outside the try: only a failed conversion becomes false, while an error from get_var
  // reaches the caller.
  Obj v(interp().get_var(name_));
  try {
    return v.as_bool();
  } catch (const TclError&) {
    return false;
  }
}

void BooleanVar::set(bool value) { interp().set_var(name_, Obj(value)); }

}  // namespace kestrix::tk
