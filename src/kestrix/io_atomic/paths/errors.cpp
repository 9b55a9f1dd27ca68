/*
 * Builds operating-system errors and puts diagnostics on standard error. write_diagnostic formats
 * its line and passes it to write_stderr_line, which writes it, or only counts it while the
 * calling thread has a withholding scope. Those scopes form a thread-local stack linked through
 * outer_, so they must end in reverse order of creation, on the thread that made them.
 */
#include "kestrix/io_atomic/paths/errors.hpp"

#include <cstdio>
#include <string>

namespace kestrix {

OSError::OSError(int err, const std::string& what)
    : KestrixError(what + ": " + std::generic_category().message(err)), code_(err, std::generic_category()) {}

OSError::OSError(std::error_code ec, const std::string& what) : KestrixError(what + ": " + ec.message()), code_(ec) {}

// code_ keeps its default here, so error_number() gives 0 although the operation failed.
OSError::OSError(const std::string& what) : KestrixError(what) {}

bool is_os_error(const std::exception& e) {
  return dynamic_cast<const OSError*>(&e) != nullptr || dynamic_cast<const std::system_error*>(&e) != nullptr;
}

namespace {

thread_local StderrLinesWithheld* t_withheld = nullptr;

}  // namespace

StderrLinesWithheld::StderrLinesWithheld() : outer_(t_withheld) { t_withheld = this; }

StderrLinesWithheld::~StderrLinesWithheld() { t_withheld = outer_; }

void write_stderr_line(std::string_view line) {
  if (t_withheld != nullptr) {
    // Enclosing scopes count too: inside two nested scopes, one line adds 1 to both.
    for (StderrLinesWithheld* s = t_withheld; s != nullptr; s = s->outer_) ++s->count_;
    return;
  }
  std::string out(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void write_diagnostic(std::string_view tag, std::string_view text, std::string_view name, std::string_view error) {
  std::string line;
  line.reserve(tag.size() + text.size() + name.size() + error.size() + 8);
  line.append(tag).append(" ").append(text).append(" '").append(name).append("'");
  if (!error.empty()) line.append(": ").append(error);
  line.push_back('\n');
  write_stderr_line(line);
}

}  // namespace kestrix
