/*
 * Turns an exception_ptr into report text by rethrowing it and catching it again, since its type,
 * message and nested cause can only be read while it is being handled. format_exception_trace
 * walks the chain of causes, and one_exception writes each link. The call path comes from a throw
 * record looked up by the address of the thrown object.
 */
#include "kestrix/runtime_logging/exception_trace.hpp"
#include "kestrix/runtime_logging/throw_record.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

namespace {

std::string demangle(const char* name) {
  if (name == nullptr) return "??";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
  // cannot decode is returned as it stands.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

std::string describe_frame(void* pc) {
  Dl_info info{};
  char buf[64];
  if (::dladdr(pc, &info) == 0) {
    std::snprintf(buf, sizeof buf, "%p", pc);
    return std::string("at ?? (") + buf + ")";
  }
  const char* module = info.dli_fname != nullptr ? std::strrchr(info.dli_fname, '/') : nullptr;
  module = module != nullptr ? module + 1 : (info.dli_fname != nullptr ? info.dli_fname : "??");
  auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // The offset is relative to the module's load base, so it stays comparable between runs that
  // load the module at different addresses.
  std::snprintf(buf, sizeof buf, "+0x%zx", static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(pc) - base));
  std::string fn = info.dli_sname != nullptr ? demangle(info.dli_sname) : "??";
  return "at " + fn + " (" + module + buf + ")";
}

// The thrown object of an exception_ptr (libstdc++ keeps exactly that pointer inside it).
const void* thrown_object(const std::exception_ptr& p) {
  // The copy below reads the pointer's raw bytes and takes no reference, so the result is valid
  // only while `p` keeps the object alive.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* obj = nullptr;
  std::memcpy(&obj, &p, sizeof obj);
  return obj;
}

std::string one_exception(const std::exception_ptr& p) {
  std::string out;
  if (const kestrix::detail::ThrowRecord* r = kestrix::detail::find_throw_record(thrown_object(p))) {
    out += "Traceback (most recent call last):\n";
    // Frame 0 is the recording hook itself and frame 1 the throw; most recent call last.
    for (int i = r->frames - 1; i >= 1; --i) out += "  " + describe_frame(r->pcs[i]) + "\n";
  }
  std::string msg = kestrix::exception_message(p);
  out += kestrix::exception_kind(p);
  if (!msg.empty()) out += ": " + msg;
  out += "\n";
  return out;
}

}  // namespace

namespace kestrix {

std::string exception_kind(std::exception_ptr error) {
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    std::type_info* t = abi::__cxa_current_exception_type();
    std::string kind = t != nullptr ? demangle(t->name()) : std::string("unknown");
    // std::throw_with_nested wraps the given kind in a library type; name the given kind.
    const std::string wrapper = "std::_Nested_exception<";
    // "std::_Nested_exception<std::runtime_error>" has 42 characters; dropping the 23 of the
    // prefix and the closing '>' leaves the 18 of "std::runtime_error".
    if (kind.rfind(wrapper, 0) == 0 && kind.back() == '>') kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
    return kind;
  }
}

std::string exception_message(std::exception_ptr error) {
  // std::rethrow_exception must not be given a null pointer.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

std::string format_exception_trace(std::exception_ptr error) {
  if (!error) return "unknown\n";
  // Collect the chain outermost first, then print the innermost cause first.
  std::vector<std::exception_ptr> chain;
  std::exception_ptr p = error;
  // The limit of 32 bounds the report for very long chains; causes deeper than that are dropped.
  while (p && chain.size() < 32) {
    chain.push_back(p);
    std::exception_ptr inner;
    try {
      std::rethrow_exception(p);
    } catch (const std::nested_exception& n) {
      inner = n.nested_ptr();
    } catch (...) {
    }
    p = inner;
  }
  std::string out;
  // If B was thrown with A nested in it, the chain is [B, A] and the text shows A, the separator,
  // then B.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) out += "\nThe above exception was the direct cause of the following exception:\n\n";
    out += one_exception(*it);
  }
  return out;
}

}  // namespace kestrix
