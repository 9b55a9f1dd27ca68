#include "kestrix/ui_modals/dialogs_basic/modal_dialog.hpp"

#include "kestrix/tk/owned_commands.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

ModalDialog::ModalDialog(tk::Interp& tk, const std::string& parent) : tk_(tk) {
  const std::string base = (parent.empty() || parent == ".") ? std::string() : parent;
  path_ = tk::free_child_path(tk_, base, ".kx_dialog");
  tk_("toplevel", path_);
  teardown_id_ = tk_.at_teardown([this] {
    teardown_id_ = 0;
    delete this;
  });
  const std::string destroyed = tk_.create_command([this](const tk::Args& args) {
    if (args.size() > 1 && args[1] == path_) on_destroyed();
    return std::string();
  });
  commands_.push_back(destroyed);
  tk_("bind", path_, "<Destroy>", "+" + destroyed + " %W");
}

ModalDialog::~ModalDialog() {
  if (teardown_id_) tk_.cancel_at_teardown(teardown_id_);
  if (idle_id_) tk_.after_cancel(idle_id_);
  tk::delete_owned_commands(tk_, commands_);
}

std::string ModalDialog::command(std::function<void()> fn) {
  return tk::create_owned_command(tk_, commands_, std::move(fn));
}

std::string ModalDialog::command_args(tk::CommandFn fn) {
  return tk::create_owned_command(tk_, commands_, std::move(fn));
}

void ModalDialog::grab_when_mapped() {
  const std::string mapped = tk_.create_command([this](const tk::Args& args) {
    if (grabbed_ || !alive_ || args.size() < 2 || args[1] != path_) return std::string();
    grabbed_ = true;
    try {
      tk_("grab", "set", path_);
    } catch (const tk::TclError&) {
      // Another application holds the pointer; the dialog works without the grab.
    }
    return std::string();
  });
  commands_.push_back(mapped);
  tk_("bind", path_, "<Map>", "+" + mapped + " %W");
  if (tk_.eval("winfo", "viewable", path_) == "1") {
    tk_(mapped, path_);
  }
}

void ModalDialog::release_grab() {
  try {
    tk_("grab", "release", path_);
  } catch (const tk::TclError&) {
  }
}

void ModalDialog::destroy_window() {
  if (alive_ && tk_.eval("winfo", "exists", path_) == "1") tk_("destroy", path_);
}

void ModalDialog::on_destroyed() {
  if (!alive_) return;
  alive_ = false;
  if (!tk_.dying()) {
    idle_id_ = tk_.after_idle([this] {
      idle_id_ = 0;
      delete this;
    });
  }
  // The interpreter is going: the teardown frees the object.
}

tk::Obj ModalDialog::font(int size, bool bold) {
  return FontDesc("Segoe UI", size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

}  // namespace kestrix
