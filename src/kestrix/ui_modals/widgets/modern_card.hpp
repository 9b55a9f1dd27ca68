#pragma once
// The titled, rounded panel that groups controls: a canvas that paints its own outline (and, for a
// titled card, a title and a separator line) and shows one content frame, `inner`, as a window
// item. The card's height follows the content; `inner` is stretched to the card's width.

#include <optional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// Constructor arguments of ModernCard, in their documented order, with their defaults.
struct ModernCardArgs {
  std::string title{};  // empty: an untitled card
  std::string bg_root = "#090A0F";
  std::string card_bg = "#151926";
  std::string border_color = "#1E293B";
  std::string title_color = "#38BDF8";
  int radius = 14;
  int pad_x = 12;
  int pad_y = 8;
  WidgetOptions options{};  // further canvas options; bg, highlightthickness and bd are the card's
  std::string name{};       // window name inside the parent; generated when empty
};

class ModernCard : public tk::Widget {
 public:
  using Args = ModernCardArgs;

  // Throws InvalidArgumentError when `options` carries bg, highlightthickness or bd.
  ModernCard(tk::Interp& tk, const std::string& parent, Args args = {});
  ~ModernCard() override;

  // text (title), font (title font), bg_root (surround), bg (fill and inner), fg (title colour),
  // border (outline); relief and bd are ignored; the rest goes to the canvas, whose answer is
  // returned (empty when nothing went there). Repaints.
  tk::Obj config(WidgetOptions options = {});
  tk::Obj configure(WidgetOptions options = {}) { return config(std::move(options)); }

  // 26 for a titled card, else `_pad_y`: the top of `inner`.
  int _title_offset() const;
  // Width follow: stretches `inner` to the card's width less the side padding and re-places it.
  void _on_canvas_configure(const std::optional<UiEvent>& event = std::nullopt);
  // Height follow: fits the card's height to the content, the title band and the padding.
  void _on_inner_configure(const std::optional<UiEvent>& event = std::nullopt);
  // Repaints the chrome (outline, title, separator) beneath `inner`.
  void _redraw();

  std::string _title_text;
  std::string _bg_root;
  std::string _card_bg;
  std::string _border_color;
  std::string _title_color;
  int _radius = 14;
  int _pad_x = 12;
  int _pad_y = 8;
  bool _syncing = false;
  std::string inner;  // path of the content frame
  int _win_id = 0;
  std::optional<FontDesc> _title_font;  // absent: ("Segoe UI", 9, "bold")

 private:
  std::vector<std::string> commands_;
};

}  // namespace kestrix
