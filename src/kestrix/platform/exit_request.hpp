#pragma once
// The orderly end of the program with an exit code (declining the privacy terms, for example).
// It is not a failure: it derives from no std::exception, so ordinary `catch (const
// std::exception&)` handlers let it pass, and the crash hooks never report it.

namespace kestrix::platform {

struct ExitRequest {
  int code = 0;
};

}  // namespace kestrix::platform
