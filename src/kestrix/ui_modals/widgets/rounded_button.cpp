/*
 * Paints a push button on a Tk canvas and turns pointer events into a command call. The
 * constructor sets the fields, creates the canvas, binds the events and paints once. After that,
 * `config` and the event handlers change fields and call `_redraw`, which clears the canvas and
 * paints again from those fields. A click is a press that sets `_sunken` and a release that finds
 * it still set, so whatever clears the flag in between cancels the click.
 */
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace kestrix {

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é"
// count as one character.
std::size_t utf8_length(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text without leading digits gives 0 instead of an error, as strtol does.
int to_int(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

}  // namespace

std::vector<double> rounded_rect_points(double x1, double y1, double x2, double y2, double radius) {
  // The inner min keeps two corners on one side from overlapping; the outer max gives 0 for an
  // inverted rectangle. From (1, 1) to (98, 30) the half sides are 48.5 and 14.5, so a radius of
  // 20 becomes 14.5.
  const double r = std::max(0.0, std::min({radius, (x2 - x1) / 2.0, (y2 - y1) / 2.0}));
  // Each corner is three vertices: a point r before it, the corner itself and a point r after it.
  // Smoothing bends the outline toward the corner vertex; with r = 0 the three coincide and the
  // corner stays sharp.
  return {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
          x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1};
}

int _draw_rounded_rect_on_canvas(tk::Interp& tk, const std::string& canvas, double x1, double y1, double x2,
                                 double y2, double radius, const WidgetOptions& options) {
  // The caller's options come after -smooth, so a repeated option there overrides it. The canvas
  // answers with the new item's id.
  std::vector<tk::Obj> words{canvas, "create", "polygon"};
  for (double v : rounded_rect_points(x1, y1, x2, y2, radius)) words.emplace_back(v);
  words.emplace_back("-smooth");
  words.emplace_back(true);
  for (auto& w : option_words(options)) words.push_back(std::move(w));
  return static_cast<int>(tk.call(words).as_int());
}

std::string RoundedButton::child_path(const std::string& parent, const std::string& name) {
  // The counter is shared by all buttons, so generated names differ whatever the parent. The root
  // window's path is already ".", and joining it with another dot would give an invalid path.
  static std::atomic<unsigned long> counter{0};
  std::string leaf = name.empty() ? "roundedbutton" + std::to_string(++counter) : name;
  return (parent == "." ? std::string(".") : parent + ".") + leaf;
}

RoundedButton::RoundedButton(tk::Interp& tk, const std::string& parent, Args args)
    : tk::Widget(tk, child_path(parent, args.name)),
      _text(std::move(args.text)),
      _command(std::move(args.command)),
      _bg_color(std::move(args.bg_color)),
      _fg_color(std::move(args.fg_color)),
      _hover_color(std::move(args.hover_color)),
      _disabled_bg(std::move(args.disabled_bg)),
      _disabled_fg(std::move(args.disabled_fg)),
      _border_color(std::move(args.border_color)),
      _parent_bg(std::move(args.parent_bg)),
      _font(std::move(args.font)),
      _btn_h(args.height),
      _base_h(args.height),
      _radius(args.radius),
      _anchor(std::move(args.anchor)),
      _padx(args.padx),
      _state(std::move(args.state)),
      _explicit_width(args.width),
      _min_width(args.min_width) {
  // Measured in the body because `_auto_width` reads `_text`, `_font`, `_padx` and `_min_width`,
  // which must be set by then.
  const int width = _explicit_width ? *_explicit_width : _auto_width();
  tk("canvas", path(), "-width", width, "-height", _btn_h, "-bg", _parent_bg, "-highlightthickness", 0, "-bd", 0,
     "-cursor", cursor_for(_state));
  // The button is worked with the pointer only: keyboard traversal passes it by.
  tk(path(), "configure", "-takefocus", 0);

  // Keeps the name of each Tcl command it creates, because the callbacks capture `this` and the
  // destructor has to delete them. `fields` is appended to the script, hence its leading space.
  auto bind = [&](const char* event, tk::CommandFn fn, const char* fields) {
    std::string cmd = tk.create_command(std::move(fn));
    commands_.push_back(cmd);
    tk("bind", path(), event, cmd + fields);
  };
  bind("<Configure>", [this](const tk::Args&) { _redraw(); return std::string(); }, "");
  bind("<Enter>", [this](const tk::Args&) { _on_enter(UiEvent{}); return std::string(); }, "");
  bind("<Leave>", [this](const tk::Args&) { _on_leave(UiEvent{}); return std::string(); }, "");
  bind("<ButtonPress-1>", [this](const tk::Args&) { _on_press(UiEvent{}); return std::string(); }, "");
  bind(
      "<ButtonRelease-1>",
      [this](const tk::Args& a) {
        UiEvent ev;
        // The pointer position is read from the second and third words; with fewer words it stays
        // at (0, 0).
        if (a.size() >= 3) {
          ev.x = to_int(a[1]);
          ev.y = to_int(a[2]);
        }
        _on_release(ev);
        return std::string();
      },
      " %x %y");
  _redraw();
}

// The window may already be gone, for instance with its parent, so it is checked first, and errors
// are swallowed because a destructor must not throw. The commands go after the window whose
// bindings call them.
RoundedButton::~RoundedButton() {
  try {
    if (exists()) interp()("destroy", path());
  } catch (...) {
  }
  for (const auto& c : commands_) interp().delete_command(c);
}

int RoundedButton::_measure_auto_width(tk::Interp& tk, const std::string& text, const FontDesc& font_spec, int padx) {
  try {
    // "font measure" with a description makes Tk build a throw-away font for it. -displayof is
    // given so that a label beginning with "-d" is never read as that option.
    const auto measured = tk.call({"font", "measure", font_spec.to_obj(), "-displayof", ".", text}).as_int();
    // A label measuring 60 with padx 14 asks for 60 + 28 + 8 = 96; one measuring 20 comes to 56
    // and is raised to 80.
    return std::max(80, static_cast<int>(measured) + 2 * padx + 8);
  } catch (const tk::TclError&) {
    // Ten characters with padx 14 give 80 + 28 = 108.
    return std::max(80, 8 * static_cast<int>(utf8_length(text)) + 2 * padx);
  }
}

int RoundedButton::_auto_width() {
  const int asked = _measure_auto_width(interp(), _text, _font, _padx);
  return _min_width ? std::max(*_min_width, asked) : asked;
}

// Each option the button handles is taken out of the list, so what remains at the end is what the
// canvas gets. One repaint at the end covers all the changes.
void RoundedButton::config(WidgetOptions options) {
  auto& tk = interp();
  const bool carries_width = find_option(options, "width") != nullptr;
  // The width is only looked up, not taken, so that it also reaches the canvas with the leftovers.
  // A none value has no size to pass on and is removed. Text that is no number throws here, before
  // any field has changed.
  if (auto w = find_option(options, "width")) {
    if (w->is_none()) {
      take_option(options, "width");
    } else {
      _explicit_width = static_cast<int>(w->as_int());
    }
  }
  // Fits the canvas to the label unless a width was fixed earlier or comes with this call. It may
  // run up to three times below; the last run sees the new font, text and minimum together.
  auto follow_width = [&] {
    if (!_explicit_width && !carries_width) {
      tk(path(), "configure", "-width", _auto_width());
    }
  };
  if (auto v = take_option(options, "font")) {
    _font = v->as_font();
    follow_width();
  }
  if (auto v = take_option(options, "text")) {
    _text = v->str();
    follow_width();
  }
  if (auto v = take_option(options, "min_width")) {
    _min_width = v->is_none() ? std::nullopt : std::optional<int>(static_cast<int>(v->as_int()));
    follow_width();
  }
  // A value that is not an action gives an empty function, and `_on_release` then calls nothing.
  if (auto v = take_option(options, "command")) _command = v->as_command();
  if (auto v = take_option(options, "bg")) _bg_color = v->str();
  if (auto v = take_option(options, "fg")) _fg_color = v->str();
  if (auto v = take_option(options, "hover_bg")) _hover_color = v->str();
  if (auto v = take_option(options, "disabled_bg")) _disabled_bg = v->str();
  if (auto v = take_option(options, "disabled_fg")) _disabled_fg = v->str();
  if (auto v = take_option(options, "border_color")) _border_color = v->str();
  if (auto v = take_option(options, "parent_bg")) {
    _parent_bg = v->str();
    // This colour is the canvas's own background, which `_redraw` does not set, so it has to be
    // sent here.
    tk(path(), "configure", "-bg", _parent_bg);
  }
  if (auto v = take_option(options, "state")) {
    _state = v->str();
    tk(path(), "configure", "-cursor", cursor_for(_state));
  }
  if (auto v = take_option(options, "relief")) _sunken = v->str() == "sunken";
  // Dropped so that they never reach the canvas: it has no padx or pady option, bd would bring
  // back a border, and the cursor follows `_state`.
  for (const char* dropped : {"bd", "padx", "pady", "cursor"}) take_option(options, dropped);
  if (!options.empty()) {
    std::vector<tk::Obj> words{path(), "configure"};
    for (auto& w : option_words(options)) words.push_back(std::move(w));
    tk.call(words);
  }
  _redraw();
}

std::string RoundedButton::cget(const std::string& option) const {
  return interp().eval(path(), "cget", "-" + option);
}

void RoundedButton::_redraw() {
  auto& tk = interp();
  tk(path(), "delete", "all");
  // Tk reports a size of 1 until the window has been laid out, so the floors give the first paint
  // a usable shape. The <Configure> binding repaints at the real size.
  const int w = std::max(24, static_cast<int>(tk.call({"winfo", "width", path()}).as_int()));
  const int h = std::max(22, static_cast<int>(tk.call({"winfo", "height", path()}).as_int()));
  std::string fill, label;
  // Disabled is tested first because `config` can disable the button while `_hovered` or `_sunken`
  // is still set.
  if (_state == "disabled") {
    fill = _disabled_bg;
    label = _disabled_fg;
  } else if (_hovered || _sunken) {
    fill = _hover_color;
    label = _fg_color;
  } else {
    fill = _bg_color;
    label = _fg_color;
  }
  // The outline is the border colour, or the body's own fill when no border is set.
  const std::string outline = _border_color.empty() ? fill : _border_color;
  WidgetOptions body{{"fill", fill}, {"outline", outline}, {"width", 1}};
  // The inset keeps the one-pixel outline inside the canvas: a 100 by 32 canvas gets a body from
  // (1, 1) to (98, 30).
  _draw_rounded_rect_on_canvas(tk, path(), 1, 1, w - 2, h - 2, _radius, body);
  const bool west = _anchor == "w";
  tk.call({path(), "create", "text", west ? tk::Obj(_padx) : tk::Obj(w / 2.0), tk::Obj(h / 2.0), "-anchor",
           west ? "w" : "center", "-text", _text, "-fill", label, "-font", _font.to_obj()});
}

void RoundedButton::_on_enter(const std::optional<UiEvent>&) {
  if (_state != "normal") return;
  _hovered = true;
  _redraw();
}

// Has no state check, so the flags are cleared even if the button was disabled under the pointer.
// Clearing `_sunken` makes a later release do nothing.
void RoundedButton::_on_leave(const std::optional<UiEvent>&) {
  _hovered = false;
  _sunken = false;
  _redraw();
}

void RoundedButton::_on_press(const std::optional<UiEvent>&) {
  if (_state != "normal") return;
  _sunken = true;
  _redraw();
}

void RoundedButton::_on_release(const std::optional<UiEvent>& event) {
  // Read before the reset, since it tells whether the press began here and was not cancelled. The
  // repaint comes before the command, so a slow command does not run with the pressed look still
  // set.
  const bool was_sunken = _sunken;
  _sunken = false;
  _redraw();
  if (!was_sunken || _state != "normal" || !_command) return;
  auto& tk = interp();
  const int w = static_cast<int>(tk.call({"winfo", "width", path()}).as_int());
  const int h = static_cast<int>(tk.call({"winfo", "height", path()}).as_int());
  // A direct call without an event counts as inside. The command is the last step, so this method
  // reads no field after it returns.
  if (!event || (event->x >= 0 && event->x <= w && event->y >= 0 && event->y <= h)) {
    auto command = _command;  // the command may replace itself through config
    command();
  }
}

}  // namespace kestrix
