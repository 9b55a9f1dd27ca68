#pragma once

#include <stdexcept>
#include <string>

namespace kestrix::tk {

// A Tcl command failed; what() is Tcl's error text.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrix::tk
