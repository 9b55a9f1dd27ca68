/*
 * Gives the confirmation dialogs their shared window handling by passing commands, grab and
 * destruction on to the held top-level window.
 */
#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"

#include <vector>

#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

ModalDialog::ModalDialog(tk::Interp& tk, const std::string& parent) : tk_(tk), window_(tk) {
  window_.create(parent, ".kx_dialog");
  // The window's end deletes this object, so a dialog has to be created with new and must not be
  // deleted by anyone else.
  window_.hold([this] { delete this; });
}

ModalDialog::~ModalDialog() = default;

std::string ModalDialog::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string ModalDialog::command_args(tk::CommandFn fn) { return window_.command_args(std::move(fn)); }

void ModalDialog::grab_when_mapped() {
  // Another application may hold the pointer; the dialog then works without the grab.
  window_.grab_at_first_map({});
  window_.map_now_if_viewable();
}

tk::Obj ModalDialog::font(int size, bool bold) {
  return FontDesc("Segoe UI", size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

}  // namespace kestrix
