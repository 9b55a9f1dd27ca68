#pragma once
// Message boxes that need no window of the program: the duplicate-launch box, the start-up
// diagnostic and the crash box. Every box first writes one line to standard error, so that a
// box is never lost when nothing can be shown (and so that scripts can observe it); then the
// installed backend shows it. The backend that draws with Tk lives in the tk module; tests
// install a recording one.

#include <memory>
#include <string>

namespace kestrix::platform {

enum class MessageBoxIcon { Info, Warning, Error };

class NativeMessageBox {
 public:
  virtual ~NativeMessageBox() = default;
  // Shows the box. May block the calling thread until the user closes it.
  virtual void show(const std::string& text, const std::string& caption, MessageBoxIcon icon) = 0;
};

// Installs the backend (null: standard error only). Returns the previous one.
std::shared_ptr<NativeMessageBox> set_native_message_box(std::shared_ptr<NativeMessageBox> backend);

// Writes "[MESSAGE BOX <KIND>] <caption>: <text>" and a line feed to standard error, then shows the
// box through the backend. Returns false when the backend failed: the reason goes to `error` when
// given, else to standard error as "[MESSAGE BOX WARNING] Cannot display message box: <reason>".
bool show_native_message_box(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                             std::string* error = nullptr);

}  // namespace kestrix::platform
