#pragma once
// Describes a C++ exception the way a crash report needs it: its kind (the demangled type name),
// its message, the chain of nested causes and the call path at the point where it was thrown.
// The call path is recorded for every throw on the throwing thread (a small ring of the latest
// throws), because by the time a top-level handler sees the exception its stack is gone.

#include <exception>
#include <string>

namespace kestrix {

// Demangled type name of the exception held by `error` ("unknown" for a null pointer).
std::string exception_kind(std::exception_ptr error);
// what() of a std::exception; for other kinds an empty text.
std::string exception_message(std::exception_ptr error);

// The trace text, ending with a line feed. For each exception of the chain, innermost cause first:
//   Traceback (most recent call last):
//     at <function> (<module>+0x<offset>)
//     ...
//   <kind>: <message>
// Causes are separated by "\nThe above exception was the direct cause of the following exception:\n\n".
// When no call path was recorded for an exception, its traceback lines are left out.
std::string format_exception_trace(std::exception_ptr error);

}  // namespace kestrix
