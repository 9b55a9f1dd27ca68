#include "kestrix/tk/classic_looks.hpp"

#include <array>
#include <cstdio>

#include "kestrix/tk/tcl_error.hpp"

namespace kestrix::tk {

namespace {

// The looks of each top-level window, by its path: a list of the focus colour, the surface colour
// and the body and hover colours in pairs.
constexpr const char* kLooksVar = "::kx_classic_looks";
constexpr const char* kHook = "::kx_classic_look";
// Entries, lists and texts whose ring these looks set (the others keep the ring their window
// gave them, often a border colour).
constexpr const char* kRingVar = "::kx_classic_ring";

// A text box keeps Tab and Shift-Tab for itself (a tab character, nothing): before its class in a
// window with looks, this tag moves the focus on instead, so that the keyboard can leave it.
constexpr const char* kTraverseTag = "KxTabTraverse";

constexpr std::array<const char*, 3> kButtonClasses{"Button", "Checkbutton", "Radiobutton"};
constexpr std::array<const char*, 4> kFieldClasses{"Entry", "Spinbox", "Listbox", "Text"};

// Tk's own colours on X11, which mean that the window set none.
bool is_stock_hover_bg(Interp& tk, const std::string& c) { return normal_colour(tk, c) == "#ECECEC"; }
bool is_stock_hover_fg(Interp& tk, const std::string& c) { return normal_colour(tk, c) == "#000000"; }
bool is_stock_ring(Interp& tk, const std::string& c) { return normal_colour(tk, c) == "#D9D9D9"; }

std::array<int, 3> rgb8(Interp& tk, const std::string& colour) {
  const std::vector<Obj> v = tk.call({"winfo", "rgb", ".", colour}).as_list();
  std::array<int, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < v.size(); ++i) out[i] = static_cast<int>(v[i].as_int() >> 8);
  return out;
}

std::string hex(const std::array<int, 3>& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c[0], c[1], c[2]);
  return buf;
}

bool read_looks(Interp& tk, const std::string& top, ClassicLooks& out) {
  if (!tk.var_exists(std::string(kLooksVar) + "(" + top + ")")) return false;
  const std::vector<Obj> items = tk.call({"set", std::string(kLooksVar) + "(" + top + ")"}).as_list();
  if (items.size() < 2) return false;
  out.focus = items[0].str();
  out.surface = items[1].str();
  out.hovers.clear();
  for (std::size_t i = 2; i + 1 < items.size(); i += 2) out.hovers.emplace_back(items[i].str(), items[i + 1].str());
  return true;
}

void store_looks(Interp& tk, const std::string& top, const ClassicLooks& looks) {
  std::vector<Obj> items{looks.focus, looks.surface};
  for (const auto& [bg, hover] : looks.hovers) {
    items.emplace_back(bg);
    items.emplace_back(hover);
  }
  tk.call({"set", std::string(kLooksVar) + "(" + top + ")", Obj::list(items)});
}

// The colour around `w`: its parent's background, or the window's surface colour when the parent
// is a themed widget without one.
std::string parent_colour(Interp& tk, const std::string& w, const ClassicLooks& looks) {
  const std::string parent = tk.eval("winfo", "parent", w);
  if (!parent.empty()) {
    try {
      return tk.eval(parent, "cget", "-background");
    } catch (const TclError&) {
    }
  }
  return looks.surface.empty() ? tk.eval(w, "cget", "-background") : looks.surface;
}

bool in(const std::string& cls, const auto& classes) {
  for (const char* c : classes) {
    if (cls == c) return true;
  }
  return false;
}

void set_ring(Interp& tk, const std::string& w, const ClassicLooks& looks) {
  if (looks.focus.empty()) return;
  tk(w, "configure", "-highlightbackground", parent_colour(tk, w, looks), "-highlightcolor", looks.focus);
}

void button_hover(Interp& tk, const std::string& w, const ClassicLooks& looks) {
  const std::string bg = tk.eval(w, "cget", "-background");
  tk(w, "configure", "-activebackground", hover_colour(tk, bg, looks), "-activeforeground",
     tk.eval(w, "cget", "-foreground"));
}

void look_of(Interp& tk, const std::string& w, const std::string& cls, const ClassicLooks& looks) {
  if (cls == "Button") {
    button_hover(tk, w, looks);
    set_ring(tk, w, looks);
  } else if (cls == "Checkbutton" || cls == "Radiobutton") {
    // Most check boxes carry their window's hover colours already; those still in the stock
    // ones take their own.
    if (is_stock_hover_fg(tk, tk.eval(w, "cget", "-activeforeground"))) {
      tk(w, "configure", "-activeforeground", tk.eval(w, "cget", "-foreground"));
    }
    if (is_stock_hover_bg(tk, tk.eval(w, "cget", "-activebackground"))) {
      tk(w, "configure", "-activebackground", tk.eval(w, "cget", "-background"));
    }
    set_ring(tk, w, looks);
  } else if (in(cls, kFieldClasses)) {
    if (cls == "Text") {
      std::vector<Obj> tags = tk.call({"bindtags", w}).as_list();
      bool tagged = false;
      for (const Obj& t : tags) tagged = tagged || t.str() == kTraverseTag;
      if (!tagged) {
        tags.insert(tags.begin() + 1, Obj(kTraverseTag));
        tk.call({"bindtags", w, Obj::list(tags)});
      }
    }
    if (tk.call({w, "cget", "-highlightthickness"}).as_int() <= 0) return;
    const std::string key = std::string(kRingVar) + "(" + w + ")";
    if (!tk.var_exists(key)) {
      if (!is_stock_ring(tk, tk.eval(w, "cget", "-highlightbackground"))) return;
      tk.set_var(key, Obj(1));
    }
    set_ring(tk, w, looks);
  }
}

// The class bindings: a button's hover colour at each entry of the pointer, the ring colours of a
// widget when it is mapped. Added once per interpreter, after Tk's own bindings of the classes.
void install_hooks(Interp& tk) {
  if (!tk.eval("info", "commands", kHook).empty()) return;
  tk.create_command(
      [&tk](const Args& a) {
        if (a.size() < 3) return std::string();
        const std::string& what = a[1];
        const std::string& w = a[2];
        try {
          if (tk.eval("winfo", "exists", w) != "1") return std::string();
          ClassicLooks looks;
          if (!read_looks(tk, tk.eval("winfo", "toplevel", w), looks)) return std::string();
          const std::string cls = tk.eval("winfo", "class", w);
          if (what == "enter") {
            if (cls == "Button") button_hover(tk, w, looks);
          } else {
            look_of(tk, w, cls, looks);
          }
        } catch (const TclError&) {
          // A widget that went away in between.
        }
        return std::string();
      },
      kHook);
  tk("bind", "Button", "<Enter>", std::string("+") + kHook + " enter %W");
  tk("bind", kTraverseTag, "<Tab>", "tk::TabToWindow [tk_focusNext %W]\nbreak");
  tk("bind", kTraverseTag, "<Shift-Tab>", "tk::TabToWindow [tk_focusPrev %W]\nbreak");
  for (const auto& classes : {std::vector<const char*>(kButtonClasses.begin(), kButtonClasses.end()),
                              std::vector<const char*>(kFieldClasses.begin(), kFieldClasses.end())}) {
    for (const char* cls : classes) tk("bind", cls, "<Map>", std::string("+") + kHook + " map %W");
  }
}

}  // namespace

std::string normal_colour(Interp& tk, const std::string& colour) { return hex(rgb8(tk, colour)); }

std::string hover_colour(Interp& tk, const std::string& bg, const ClassicLooks& looks) {
  const std::string body = normal_colour(tk, bg);
  for (const auto& [from, to] : looks.hovers) {
    if (normal_colour(tk, from) == body) return normal_colour(tk, to);
  }
  std::array<int, 3> c = rgb8(tk, bg);
  const double luma = (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255.0;
  for (int& v : c) v = luma < 0.5 ? static_cast<int>(v + (255 - v) * 0.18 + 0.5) : static_cast<int>(v * 0.9 + 0.5);
  return hex(c);
}

void apply_classic_looks(Interp& tk, const std::string& root, const ClassicLooks& looks) {
  install_hooks(tk);
  store_looks(tk, tk.eval("winfo", "toplevel", root), looks);
  std::vector<std::string> todo{root};
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    const std::string cls = tk.eval("winfo", "class", w);
    look_of(tk, w, cls, looks);
    for (const Obj& child : tk.call({"winfo", "children", w}).as_list()) {
      // Another top-level window has looks of its own.
      if (tk.eval("winfo", "toplevel", child.str()) == child.str()) continue;
      todo.push_back(child.str());
    }
  }
}

}  // namespace kestrix::tk
