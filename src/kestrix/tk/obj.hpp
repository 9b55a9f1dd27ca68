#pragma once
// A counted reference to one Tcl value. Every argument of every Tcl call is one Obj, so data is
// never parsed as script: a file named "[exec rm x].jpg" stays plain text.

#include <tcl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::tk {

class Obj {
 public:
  Obj();  // the empty string
  Obj(std::string_view s);
  Obj(const char* s) : Obj(std::string_view(s)) {}
  Obj(const std::string& s) : Obj(std::string_view(s)) {}
  Obj(int v);
  Obj(long v);
  Obj(long long v);
  Obj(unsigned v) : Obj(static_cast<long long>(v)) {}
  Obj(unsigned long v) : Obj(static_cast<long long>(v)) {}
  Obj(double v);
  Obj(bool v);
  // Takes a new reference to an existing value.
  explicit Obj(Tcl_Obj* o);
  // A Tcl list of the given values.
  static Obj list(const std::vector<Obj>& items);

  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;
  // Conversions; throw TclError when the value has another form.
  long long as_int() const;
  double as_double() const;
  bool as_bool() const;
  std::vector<Obj> as_list() const;

 private:
  Tcl_Obj* obj_;
};

}  // namespace kestrix::tk
