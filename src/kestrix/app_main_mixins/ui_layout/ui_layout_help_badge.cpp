// The " (?)" help badges: a bold marker after a caption or option whose bubble explains it in the
// language current when the bubble opens.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/ui_modals/widgets/contextual_tooltip.hpp"

namespace kestrix {

std::string create_help_badge(LayoutEnv& env, MainWindowWidgets& w, const std::string& parent,
                              const std::string& tip_key) {
  const std::string path = layout::child(parent, tip_key + "_badge");
  env.tk("label", path, "-text", " (?)", "-font", layout::ui_font(8, true).to_obj(), "-fg", env.color("btn_accent_bg"),
         "-bg", env.color("card_bg"), "-cursor", "hand2");
  // The text is looked up at each opening, so the bubble follows the interface language.
  const auto* t = &env.t;
  ContextualTooltip::attach(env.tk, path, [t, tip_key] { return *t ? (*t)(tip_key, {}) : tip_key; });
  w.help_icons.push_back(path);
  return path;
}

}  // namespace kestrix
