#include "kestrix/ui_modals/widgets/contextual_tooltip.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "kestrix/tk/text_fit.hpp"
#include "kestrix/window_placement/placement.hpp"

namespace kestrix {

namespace {

constexpr const char* kBubbleBg = "#18181B";
constexpr const char* kBubbleBorder = "#007ACC";
constexpr const char* kBubbleFg = "#F4F4F5";
constexpr int kWrapLength = 340;
constexpr int kOffset = 18;
constexpr int kAssumedW = 360;
constexpr int kAssumedH = 120;
constexpr int kLeastW = 120;
constexpr int kLeastH = 40;

int to_int(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

std::string position_geometry(int x, int y) { return "+" + std::to_string(x) + "+" + std::to_string(y); }

}  // namespace

ContextualTooltip* ContextualTooltip::attach(tk::Interp& tk, const std::string& widget, TextSource text_callable) {
  return new ContextualTooltip(tk, widget, std::move(text_callable));
}

ContextualTooltip::ContextualTooltip(tk::Interp& tk, std::string w, TextSource text)
    : widget(std::move(w)), text_callable(std::move(text)), tk_(tk) {
  auto event_of = [](const tk::Args& a) {
    UiEvent ev;
    if (a.size() >= 3) {
      ev.x_root = to_int(a[1]);
      ev.y_root = to_int(a[2]);
    }
    return ev;
  };
  const std::string show = tk.create_command([this, event_of](const tk::Args& a) {
    show_tooltip(event_of(a));
    return std::string();
  });
  const std::string hide = tk.create_command([this](const tk::Args&) {
    hide_tooltip(UiEvent{});
    return std::string();
  });
  const std::string destroyed = tk.create_command([this](const tk::Args& a) {
    on_destroy(a.size() >= 2 ? a[1] : std::string());
    return std::string();
  });
  commands_ = {show, hide, destroyed};
  try {
    tk("bind", widget, "<Enter>", show + " %X %Y");
    tk("bind", widget, "<Leave>", hide);
    tk("bind", widget, "<Button-1>", show + " %X %Y");
    tk("bind", widget, "<Destroy>", "+" + destroyed + " %W");
  } catch (...) {
    for (const auto& c : commands_) tk_.delete_command(c);
    throw;
  }
  // A widget that outlives every Destroy event (a binding tag that is no window, say) still
  // frees the object when the interpreter goes.
  teardown_ = tk.at_teardown([this] { delete this; });
}

ContextualTooltip::~ContextualTooltip() {
  tk_.cancel_at_teardown(teardown_);
  for (const auto& c : commands_) tk_.delete_command(c);
}

void ContextualTooltip::on_destroy(const std::string& destroyed) {
  // A toplevel's binding also sees the Destroy events of its children.
  if (!destroyed.empty() && destroyed != widget) return;
  hide_tooltip();
  if (busy_ > 0) {
    doomed_ = true;  // deleted when the opening in progress returns
    return;
  }
  // The running command's data stays alive until the call returns (the command trampoline
  // preserves it), so the object can go at once; nothing is left for a later event.
  delete this;
}

void ContextualTooltip::show_tooltip(const std::optional<UiEvent>& event) {
  if (!tip_window.empty()) return;
  ++busy_;
  open_bubble(event);
  if (--busy_ == 0 && doomed_) delete this;
}

void ContextualTooltip::open_bubble(const std::optional<UiEvent>& event) {
  const std::string text = text_callable ? text_callable() : std::string();
  if (text.empty()) return;
  auto& tk = tk_;
  try {
    if (!tk.call({"winfo", "exists", widget}).as_bool()) return;
    const int bx = event ? event->x_root : static_cast<int>(tk.call({"winfo", "rootx", widget}).as_int());
    const int by = event ? event->y_root : static_cast<int>(tk.call({"winfo", "rooty", widget}).as_int());
    const WidgetRef ref(tk, widget);
    const auto [x, y] = clamp_popup_to_monitor(bx, by, kAssumedW, kAssumedH, kOffset, kOffset, ref);

    static std::atomic<unsigned long> counter{0};
    const std::string tip = (widget == "." ? std::string() : widget) + ".tooltip" + std::to_string(++counter);
    tk("toplevel", tip);
    tip_window = tip;
    tk("wm", "overrideredirect", tip, 1);
    tk("wm", "geometry", tip, position_geometry(x, y));
    tk("wm", "attributes", tip, "-topmost", 1);
    const std::string frame = tip + ".frame";
    tk("frame", frame, "-bg", kBubbleBg, "-highlightthickness", 1, "-highlightbackground", kBubbleBorder,
       "-highlightcolor", kBubbleBorder, "-padx", 10, "-pady", 8);
    tk("pack", frame);
    const std::string label = frame + ".label";
    tk.call({"label", label, "-text", text, "-bg", kBubbleBg, "-fg", kBubbleFg, "-font",
             FontDesc("Segoe UI", 9).to_obj(), "-justify", "left", "-wraplength", kWrapLength});
    tk::set_wrapped_text(tk, label, text);
    tk("pack", label);
    tk("update", "idletasks");
    const int w = std::max(kLeastW, static_cast<int>(tk.call({"winfo", "reqwidth", tip}).as_int()));
    const int h = std::max(kLeastH, static_cast<int>(tk.call({"winfo", "reqheight", tip}).as_int()));
    const auto [rx, ry] = clamp_popup_to_monitor(bx, by, w, h, kOffset, kOffset, ref);
    if (rx != x || ry != y) tk("wm", "geometry", tip, position_geometry(rx, ry));
  } catch (const tk::TclError&) {
    if (!tip_window.empty()) {
      try {
        tk("destroy", tip_window);
      } catch (const tk::TclError&) {
      }
    }
    tip_window.clear();
  }
}

void ContextualTooltip::hide_tooltip(const std::optional<UiEvent>&) {
  if (tip_window.empty()) return;
  try {
    tk_("destroy", tip_window);
  } catch (const tk::TclError&) {
  }
  tip_window.clear();
}

}  // namespace kestrix
