#pragma once
// Clicks a rounded button the way the pointer does: enter, press, release inside the button,
// then lets the toolkit settle. Header-only: the test links the widget module.

#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix::test {

// `tk` is the interpreter the button lives in (tk::Interp or an object built on it).
template <class Interp>
void click_rounded_button(Interp& tk, RoundedButton& b) {
  b._on_enter();
  b._on_press();
  UiEvent inside;
  inside.x = 5;
  inside.y = 5;
  b._on_release(inside);
  tk.update();
}

}  // namespace kestrix::test
