/*
 * Wraps Tcl's manual reference counting in a C++ value type. Each constructor takes one reference
 * and the destructor gives it back, so copies share one Tcl value. The pointer is never null, even
 * after a move, which lets the accessors use it unchecked.
 */
#include "kestrix/tk/obj.hpp"

#include <utility>

#include "kestrix/tk/tcl_error.hpp"

namespace kestrix::tk {

namespace {
// Tcl creates values with a count of zero; this takes the first reference of a new value or one
// more of a shared one.
Tcl_Obj* hold(Tcl_Obj* o) {
  Tcl_IncrRefCount(o);
  return o;
}
}  // namespace

Obj::Obj() : obj_(hold(Tcl_NewObj())) {}
Obj::Obj(std::string_view s) : obj_(hold(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())))) {}
Obj::Obj(int v) : obj_(hold(Tcl_NewIntObj(v))) {}
Obj::Obj(long v) : obj_(hold(Tcl_NewWideIntObj(v))) {}
Obj::Obj(long long v) : obj_(hold(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)))) {}
Obj::Obj(double v) : obj_(hold(Tcl_NewDoubleObj(v))) {}
Obj::Obj(bool v) : obj_(hold(Tcl_NewBooleanObj(v ? 1 : 0))) {}
Obj::Obj(Tcl_Obj* o) : obj_(hold(o != nullptr ? o : Tcl_NewObj())) {}

Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  // The raw pointers are borrowed from items; the list takes its own references to them.
  for (const auto& i : items) raw.push_back(i.get());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

Obj::Obj(const Obj& other) : obj_(hold(other.obj_)) {}
// The moved-from object is left with a fresh empty value, so its destructor still has something to
// release.
Obj::Obj(Obj&& other) noexcept : obj_(hold(Tcl_NewObj())) { std::swap(obj_, other.obj_); }
// The by-value parameter already holds its own reference; after the swap it releases the old value
// on return, which also covers self-assignment.
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() { Tcl_DecrRefCount(obj_); }

std::string Obj::str() const {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<std::size_t>(len));
}

long long Obj::as_int() const {
  Tcl_WideInt v = 0;
  // With a null interpreter Tcl records no message, so the error text is built here.
  if (Tcl_GetWideIntFromObj(nullptr, obj_, &v) != TCL_OK) {
    // Tk reports many sizes as doubles ("12.0"); accept an integral double too.
    double d = 0;
    if (Tcl_GetDoubleFromObj(nullptr, obj_, &d) == TCL_OK) return static_cast<long long>(d);
    throw TclError("expected integer but got \"" + str() + "\"");
  }
  return static_cast<long long>(v);
}

double Obj::as_double() const {
  double d = 0;
  if (Tcl_GetDoubleFromObj(nullptr, obj_, &d) != TCL_OK) throw TclError("expected number but got \"" + str() + "\"");
  return d;
}

bool Obj::as_bool() const {
  int b = 0;
  if (Tcl_GetBooleanFromObj(nullptr, obj_, &b) != TCL_OK) throw TclError("expected boolean but got \"" + str() + "\"");
  return b != 0;
}

std::vector<Obj> Obj::as_list() const {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &n, &elems) != TCL_OK) throw TclError("not a list: \"" + str() + "\"");
  std::vector<Obj> out;
  out.reserve(static_cast<std::size_t>(n));
  // The array belongs to the list, so each element gets its own reference and outlives it.
  for (int i = 0; i < n; ++i) out.emplace_back(elems[i]);
  return out;
}

}  // namespace kestrix::tk
