#pragma once
// The kinds of error that the file-system and network foundation passes on to its callers, and
// the one-line diagnostic that routines write to standard error instead of raising.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrix {

// Base of the foundation's error kinds.
class KestrixError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A caller passed a value the routine cannot accept; what() is the message.
class InvalidArgumentError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// Text that the requested encoding cannot represent (strict encoding).
class EncodingError : public InvalidArgumentError {
 public:
  using InvalidArgumentError::InvalidArgumentError;
};

// An operating-system error (errno) from a file-system or process call.
class OSError : public KestrixError {
 public:
  OSError(int err, const std::string& what);
  OSError(std::error_code ec, const std::string& what);
  // An operating-system failure that has no error number; what() is exactly `what`.
  explicit OSError(const std::string& what);
  const std::error_code& code() const { return code_; }
  int error_number() const { return code_.value(); }

 private:
  std::error_code code_;
};

// True for an operating-system failure: an OSError, or a std::system_error (the standard
// library's file and thread calls). The passes tag such a failure as an I/O error and any other
// as a logic error.
bool is_os_error(const std::exception& e);

// A server answered with an HTTP status outside the accepted ones.
class HttpStatusError : public KestrixError {
 public:
  HttpStatusError(int status, const std::string& what) : KestrixError(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The network could not be reached, or the connection broke.
class NetworkError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// An operation did not finish within its time limit.
class TimeoutError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// A value of the wrong type (a loaded key of another algorithm than the one asked for).
class WrongTypeError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// The cryptographic library refused an operation: a key that does not load, a decryption that
// fails, a random generator that cannot deliver. what() carries the library's reason and never
// key material, passphrases or decrypted bytes.
class CryptoError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// A vault container whose layout is wrong (too short, empty, oversized, unknown magic); what()
// is the fixed text of the case.
class VaultFormatError : public InvalidArgumentError {
 public:
  using InvalidArgumentError::InvalidArgumentError;
};

// A vault container whose authentication tag does not verify: a wrong password, or bytes that
// were altered, cut, added or moved.
class VaultAuthError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// Writes one diagnostic line to standard error, flushed at once:
//   "<tag> <text> '<name>'" followed by ": <error>" when `error` is not empty, and "\n".
// `tag` includes its brackets, e.g. "[HASH I/O ERROR]".
void write_diagnostic(std::string_view tag, std::string_view text, std::string_view name,
                      std::string_view error = {});
// Writes an exact line (a line break is added when missing) to standard error, flushed at once.
void write_stderr_line(std::string_view line);

// While one lives on a thread, the lines that thread hands to write_stderr_line are counted and
// not written: for work done ahead of the pass that will do it and report on it, which keeps the
// result only when nothing had to be said. Scopes nest; each counts the lines written within it.
class StderrLinesWithheld {
 public:
  StderrLinesWithheld();
  ~StderrLinesWithheld();
  StderrLinesWithheld(const StderrLinesWithheld&) = delete;
  StderrLinesWithheld& operator=(const StderrLinesWithheld&) = delete;
  std::size_t count() const { return count_; }

 private:
  friend void write_stderr_line(std::string_view line);
  StderrLinesWithheld* outer_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace kestrix
