#pragma once
// The orderly end of the program with an exit code (declining the privacy terms, for example).
// It is not a failure: it derives from no std::exception, so ordinary `catch (const
// std::exception&)` handlers let it pass, and the crash hooks never report it.

namespace kestrix::platform {

struct ExitRequest {
  int code = 0;
  // True when the process must end at once, without running destructors: a worker thread that
  // did not stop still uses the objects they would destroy. The logs are flushed and the
  // single-instance guard released first.
  bool leave_now = false;
};

}  // namespace kestrix::platform
