/*
 * Reports a message on standard error first, then hands it to one process-wide backend kept in a
 * shared pointer. A mutex guards only that pointer, so installing a backend and showing a box may
 * happen on different threads.
 */
#include "kestrix/platform/native_message_box.hpp"

#include <cstdio>
#include <exception>
#include <mutex>

namespace kestrix::platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<NativeMessageBox> g_backend;

const char* kind_name(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Info:
      return "INFO";
    case MessageBoxIcon::Warning:
      return "WARNING";
    case MessageBoxIcon::Error:
      return "ERROR";
  }
  return "INFO";
}
}  // namespace

std::shared_ptr<NativeMessageBox> set_native_message_box(std::shared_ptr<NativeMessageBox> backend) {
  std::lock_guard lock(g_mutex);
  // After the swap the parameter holds the previous backend, so its last reference is not dropped
  // while the lock is held.
  std::swap(g_backend, backend);
  return backend;
}

bool show_native_message_box(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                             std::string* error) {
  std::string line = std::string("[MESSAGE BOX ") + kind_name(icon) + "] " + caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::shared_ptr<NativeMessageBox> backend;
  {
    std::lock_guard lock(g_mutex);
    // This copy keeps the backend alive through a blocking show() even if another thread replaces
    // it meanwhile.
    backend = g_backend;
  }
  if (!backend) return true;
  std::string reason;
  try {
    backend->show(text, caption, icon);
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }
  if (error != nullptr) {
    *error = reason;
  } else {
    std::fprintf(stderr, "[MESSAGE BOX WARNING] Cannot display message box: %s\n", reason.c_str());
    std::fflush(stderr);
  }
  return false;
}

}  // namespace kestrix::platform
