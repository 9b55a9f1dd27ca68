/*
 * Copies a palette into a map that owns its strings, looks colours up in it with an error for an
 * unknown key, and wraps the operations that controls call.
 */
#include "kestrix/app_main_mixins/ui_layout/ui_layout_env.hpp"

#include <stdexcept>

namespace kestrix {

PaletteMap palette_map(const Palette& palette) {
  PaletteMap out;
  for (const auto& [key, value] : palette.entries()) out.emplace(std::string(key), std::string(value));
  return out;
}

const std::string& LayoutEnv::color(std::string_view key) const {
  auto it = t_cfg.find(key);
  if (it == t_cfg.end()) throw std::out_of_range("palette has no colour '" + std::string(key) + "'");
  return it->second;
}

std::function<void()> LayoutEnv::call(const std::function<void()>& fn) {
  // Keeps the address, not a copy: an operation assigned later is still picked up, and `fn` must
  // outlive the returned callable.
  const std::function<void()>* slot = &fn;
  return [slot] {
    if (*slot) (*slot)();
  };
}

}  // namespace kestrix
