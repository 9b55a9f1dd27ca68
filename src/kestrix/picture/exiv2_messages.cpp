#include "kestrix/picture/exiv2_messages.hpp"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace kestrix {

namespace {

// The innermost capture of this thread; a nested capture takes over and hands back at its end.
thread_local Exiv2MessageCapture* t_capture = nullptr;

}  // namespace

void exiv2_message_to_capture(int level, const char* message) {
  if (t_capture == nullptr || level < Exiv2::LogMsg::error) return;
  std::string m = message != nullptr ? message : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  t_capture->messages_.push_back(std::move(m));
}

void prepare_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
    Exiv2::LogMsg::setHandler(exiv2_message_to_capture);
    // The XMP toolkit must be started once before threads parse at the same time (TIFF files
    // may carry an XMP packet in their first directory).
    Exiv2::XmpParser::initialize();
  });
}

Exiv2MessageCapture::Exiv2MessageCapture() : previous_(t_capture) {
  prepare_exiv2();
  t_capture = this;
}

Exiv2MessageCapture::~Exiv2MessageCapture() { t_capture = previous_; }

}  // namespace kestrix
