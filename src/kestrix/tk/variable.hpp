#pragma once
// Bound interface variables: a Tcl variable that widgets show and edit (as -textvariable or
// -variable), read and written from C++ on the interface thread only. A default-constructed
// variable is unbound until a bound one is assigned to it.

#include <string>

namespace kestrix::tk {

class Interp;

class Variable {
 public:
  Variable() = default;
  // The Tcl name widgets are given (for example with "-textvariable").
  const std::string& name() const { return name_; }
  bool bound() const { return interp_ != nullptr; }

 protected:
  Variable(Interp& interp, std::string name);
  Interp& interp() const;  // throws std::logic_error when unbound or off the interface thread
  Interp* interp_ = nullptr;
  std::string name_;
};

class StringVar : public Variable {
 public:
  StringVar() = default;
  // Creates the variable with `initial`; an empty `name` gets a generated one.
  StringVar(Interp& interp, const std::string& initial, std::string name = {});
  std::string get() const;
  void set(const std::string& value);
};

class BooleanVar : public Variable {
 public:
  BooleanVar() = default;
  BooleanVar(Interp& interp, bool initial, std::string name = {});
  // Tcl's boolean forms count ("1", "true", "yes", "on", ...); anything else reads as false.
  bool get() const;
  void set(bool value);
};

}  // namespace kestrix::tk
