#include "kestrix/ui_modals/widgets/modern_card.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

namespace {

constexpr int kTitleBand = 26;
constexpr int kTitleCentre = 14;
constexpr int kSeparatorY = 23;
constexpr int kLayoutWidthFloor = 60;
constexpr int kInnerWidthFloor = 20;
constexpr int kHeightFloor = 42;
constexpr int kHeightTolerance = 1;
constexpr int kDrawWidthFloor = 40;
constexpr int kDrawHeightFloor = 36;
const char* const kChrome = "card_chrome";

std::string card_path(const std::string& parent, const std::string& name) {
  static std::atomic<unsigned long> counter{0};
  std::string leaf = name.empty() ? "moderncard" + std::to_string(++counter) : name;
  return (parent == "." ? std::string(".") : parent + ".") + leaf;
}

int winfo_int(tk::Interp& tk, const char* what, const std::string& path) {
  return static_cast<int>(tk.call({"winfo", what, path}).as_int());
}

}  // namespace

ModernCard::ModernCard(tk::Interp& tk, const std::string& parent, Args args)
    : tk::Widget(tk, card_path(parent, args.name)) {
  for (const char* own : {"bg", "highlightthickness", "bd"}) {
    if (find_option(args.options, own) != nullptr) {
      throw InvalidArgumentError(std::string("ModernCard sets the canvas option '") + own + "' itself");
    }
  }
  std::vector<tk::Obj> words{"canvas", path(), "-bg", args.bg_root, "-highlightthickness", 0, "-bd", 0};
  for (auto& w : option_words(args.options)) words.push_back(std::move(w));
  tk.call(words);

  _title_text = std::move(args.title);
  _bg_root = std::move(args.bg_root);
  _card_bg = std::move(args.card_bg);
  _border_color = std::move(args.border_color);
  _title_color = std::move(args.title_color);
  _radius = args.radius;
  _pad_x = args.pad_x;
  _pad_y = args.pad_y;
  _syncing = false;
  inner = path() + ".inner";
  tk("frame", inner, "-bg", _card_bg);
  _win_id = static_cast<int>(
      tk.call({path(), "create", "window", _pad_x, _pad_y, "-anchor", "nw", "-window", inner}).as_int());

  std::string on_canvas = tk.create_command([this](const tk::Args&) {
    _on_canvas_configure(UiEvent{});
    return std::string();
  });
  std::string on_inner = tk.create_command([this](const tk::Args&) {
    _on_inner_configure(UiEvent{});
    return std::string();
  });
  commands_ = {on_canvas, on_inner};
  tk("bind", path(), "<Configure>", on_canvas);
  tk("bind", inner, "<Configure>", on_inner);
}

ModernCard::~ModernCard() {
  try {
    if (exists()) interp()("destroy", path());
  } catch (...) {
  }
  for (const auto& c : commands_) interp().delete_command(c);
}

tk::Obj ModernCard::config(WidgetOptions options) {
  auto& tk = interp();
  if (auto v = take_option(options, "text")) {
    _title_text = v->str();
    _on_inner_configure();
  }
  if (auto v = take_option(options, "font")) _title_font = v->as_font();
  if (auto v = take_option(options, "bg_root")) {
    _bg_root = v->str();
    tk(path(), "configure", "-bg", _bg_root);
  }
  if (auto v = take_option(options, "bg")) {
    _card_bg = v->str();
    tk(inner, "configure", "-bg", _card_bg);
  }
  if (auto v = take_option(options, "fg")) _title_color = v->str();
  if (auto v = take_option(options, "border")) _border_color = v->str();
  take_option(options, "relief");
  take_option(options, "bd");
  tk::Obj result;
  if (!options.empty()) {
    std::vector<tk::Obj> words{path(), "configure"};
    for (auto& w : option_words(options)) words.push_back(std::move(w));
    result = tk.call(words);
  }
  _redraw();
  return result;
}

int ModernCard::_title_offset() const { return _title_text.empty() ? _pad_y : kTitleBand; }

void ModernCard::_on_canvas_configure(const std::optional<UiEvent>&) {
  auto& tk = interp();
  const int w = std::max(kLayoutWidthFloor, winfo_int(tk, "width", path()));
  const int inner_w = std::max(kInnerWidthFloor, w - 2 * _pad_x);
  tk(path(), "itemconfigure", _win_id, "-width", inner_w);
  tk(path(), "coords", _win_id, _pad_x, _title_offset());
  _redraw();
}

void ModernCard::_on_inner_configure(const std::optional<UiEvent>&) {
  if (_syncing) return;
  auto& tk = interp();
  const int wanted = winfo_int(tk, "reqheight", inner) + _title_offset() + _pad_y;
  const int current = winfo_int(tk, "height", path());
  if (std::abs(current - wanted) > kHeightTolerance) {
    _syncing = true;
    try {
      configure({{"height", std::max(kHeightFloor, wanted)}});
    } catch (...) {
      _syncing = false;
      throw;
    }
    _syncing = false;
  }
  _redraw();
}

void ModernCard::_redraw() {
  auto& tk = interp();
  tk(path(), "delete", kChrome);
  const int w = std::max(kDrawWidthFloor, winfo_int(tk, "width", path()));
  const int h = std::max(kDrawHeightFloor, winfo_int(tk, "height", path()));
  _draw_rounded_rect_on_canvas(tk, path(), 1, 1, w - 2, h - 2, _radius,
                               {{"fill", _card_bg}, {"outline", _border_color}, {"width", 1}, {"tags", kChrome}});
  if (!_title_text.empty()) {
    const FontDesc font = _title_font ? *_title_font : default_control_font();
    tk.call({path(), "create", "text", _pad_x + 2, kTitleCentre, "-anchor", "w", "-text", _title_text, "-fill",
             _title_color, "-font", font.to_obj(), "-tags", kChrome});
    tk.call({path(), "create", "line", _pad_x, kSeparatorY, w - _pad_x, kSeparatorY, "-fill", _border_color,
             "-width", 1, "-tags", kChrome});
  }
  tk(path(), "lower", kChrome);
}

}  // namespace kestrix
