#pragma once
// The help bubble of a widget: a small borderless window next to the pointer that opens at once
// while the pointer rests on the widget (or after a click on it) and closes when the pointer
// leaves or the widget goes. Its text comes from a source asked anew at every opening, so a text
// that changed (another interface language) shows the next time. Fixed colours and font.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

class ContextualTooltip {
 public:
  using TextSource = std::function<std::string()>;

  // Attaches a bubble to `widget` (Enter and Button-1 show it, Leave hides it, Destroy hides it
  // beside the widget's other Destroy bindings). The object belongs to the widget: it is deleted
  // when the widget is destroyed, or with its interpreter at the latest. The returned pointer is
  // valid until then.
  static ContextualTooltip* attach(tk::Interp& tk, const std::string& widget, TextSource text_callable);

  // Opens the bubble near the event's screen position (the widget's top-left corner without an
  // event). An open bubble is left as it is; an empty text shows nothing; a Tk error while
  // building closes it again quietly.
  void show_tooltip(const std::optional<UiEvent>& event = std::nullopt);
  // Closes the bubble when one is open.
  void hide_tooltip(const std::optional<UiEvent>& event = std::nullopt);

  const std::string widget;
  const TextSource text_callable;
  std::string tip_window;  // path of the open bubble; empty while none is shown

  ~ContextualTooltip();
  ContextualTooltip(const ContextualTooltip&) = delete;
  ContextualTooltip& operator=(const ContextualTooltip&) = delete;

 private:
  ContextualTooltip(tk::Interp& tk, std::string widget, TextSource text_callable);
  void on_destroy(const std::string& destroyed);
  void open_bubble(const std::optional<UiEvent>& event);

  tk::Interp& tk_;
  std::vector<std::string> commands_;
  std::uint64_t teardown_ = 0;
  int busy_ = 0;         // show_tooltip calls in progress
  bool doomed_ = false;  // the widget went while one was in progress
};

}  // namespace kestrix
