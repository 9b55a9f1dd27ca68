#pragma once
// The push button the interface draws itself: a flat rounded body (a pill once the radius reaches
// half the height) and one label on a small canvas, with hover, pressed and disabled looks and a
// click that fires on release inside the button. It binds no keys and takes no keyboard focus.
// Later windows build their own canvas controls the same way: fields hold the look, `_redraw`
// repaints from scratch, `config` routes options.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// Draws a rounded rectangle from (x1, y1) to (x2, y2) as one smoothed polygon of twelve vertices
// and returns its item id. The radius is cut to half the narrower side and never goes below 0.
// `options` (fill, outline, width, tags, ...) go to the polygon item unchanged.
int _draw_rounded_rect_on_canvas(tk::Interp& tk, const std::string& canvas, double x1, double y1, double x2,
                                 double y2, double radius, const WidgetOptions& options = {});

// The twelve vertices (24 numbers) of that polygon, clockwise from the top edge.
std::vector<double> rounded_rect_points(double x1, double y1, double x2, double y2, double radius);

// Constructor arguments of RoundedButton, in their documented order, with their defaults.
struct RoundedButtonArgs {
  std::string text{};
  std::function<void()> command{};
  std::string bg_color = "#0284C7";
  std::string fg_color = "#FFFFFF";
  std::string hover_color = "#38BDF8";
  std::string disabled_bg = "#0F111A";
  std::string disabled_fg = "#475569";
  std::string border_color{};  // empty: the outline takes the body colour
  std::string parent_bg = "#151926";
  FontDesc font = default_control_font();
  int height = 32;
  double radius = 10;
  std::string anchor = "center";
  int padx = 14;
  std::string state = "normal";
  std::optional<int> width{};  // none: the width follows the label
  // With the width following the label: the narrowest it gets. A layout that lines buttons up at
  // one width gives it, so that a longer translation widens the button instead of being cut.
  std::optional<int> min_width{};
  std::string name{};          // window name inside the parent; generated when empty
};

class RoundedButton : public tk::Widget {
 public:
  using Args = RoundedButtonArgs;

  RoundedButton(tk::Interp& tk, const std::string& parent, Args args = {});
  ~RoundedButton() override;

  // Changes options by name (see the routing in the source); `configure` is the same operation.
  // Options the button does not take go to the canvas, which rejects unknown ones with TclError.
  void config(WidgetOptions options = {});
  void configure(WidgetOptions options = {}) { config(std::move(options)); }
  // The canvas's own option (bg is the parent_bg colour, width, height, cursor, ...).
  std::string cget(const std::string& option) const;

  // Repaints body and label from the fields at the canvas's current size.
  void _redraw();
  // Width a button with this label, font and margin asks for: max(80, text + 2 * padx + 8);
  // when Tk cannot measure, max(80, 8 * characters + 2 * padx).
  static int _measure_auto_width(tk::Interp& tk, const std::string& text, const FontDesc& font_spec, int padx);
  // The width the label asks for (_measure_auto_width), never below `_min_width`.
  int _auto_width();

  // Event handlers; called by the bindings, or directly without an event.
  void _on_enter(const std::optional<UiEvent>& event = std::nullopt);
  void _on_leave(const std::optional<UiEvent>& event = std::nullopt);
  void _on_press(const std::optional<UiEvent>& event = std::nullopt);
  void _on_release(const std::optional<UiEvent>& event = std::nullopt);

  // The look, in the order the constructor sets it. `_btn_h`, `_state` and `_font` are read (and
  // `_btn_h` written) by other parts of the interface.
  std::string _text;
  std::function<void()> _command;
  std::string _bg_color;
  std::string _fg_color;
  std::string _hover_color;
  std::string _disabled_bg;
  std::string _disabled_fg;
  std::string _border_color;
  std::string _parent_bg;
  FontDesc _font;
  int _btn_h = 32;
  int _base_h = 32;  // the height it was built with; `_btn_h` follows the display density
  double _radius = 10;
  std::string _anchor;
  int _padx = 14;
  std::string _state;
  bool _hovered = false;
  bool _sunken = false;
  std::optional<int> _explicit_width;
  std::optional<int> _min_width;

 private:
  static std::string child_path(const std::string& parent, const std::string& name);
  static const char* cursor_for(const std::string& state) { return state == "normal" ? "hand2" : "arrow"; }

  std::vector<std::string> commands_;
};

}  // namespace kestrix
