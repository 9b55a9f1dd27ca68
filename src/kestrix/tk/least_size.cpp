/*
 * Works out how small a window may get by walking its pack tree from the top and adding up
 * requested sizes the way Tk's packer does. `least_size` recurses through the slaves, replacing
 * the request of elastic widgets and capping the width of wrapping ones. `keep_least_size` wraps
 * that calculation in a Tcl command, binds it to size changes and writes the result to `wm
 * minsize`. Only pack is followed: a widget without pack slaves counts as a leaf with its own
 * requested size.
 */
#include "kestrix/tk/least_size.hpp"

#include <algorithm>
#include <memory>

#include "kestrix/tk/text_fit.hpp"

namespace kestrix::tk {

namespace {

// Tk options may hold distances such as "2m", so `winfo pixels` converts them to whole pixels
// before they are read as a number.
long long pixels(Interp& tk, const std::string& widget, const char* option) {
  return tk.call({"winfo", "pixels", widget, tk.call({widget, "cget", option})}).as_int();
}

long long option_or_zero(Interp& tk, const std::string& widget, const char* option) {
  try {
    return pixels(tk, widget, option);
  } catch (const TclError&) {
    return 0;  // a widget without that option
  }
}

// A pack padding as the packer adds it: one value for both sides, or the two sides.
long long both_sides(const Obj& value) {
  // A padding of "5" gives 10, and "5 10" gives 15.
  const std::vector<Obj> sides = value.as_list();
  if (sides.size() == 1) return 2 * sides[0].as_int();
  long long sum = 0;
  for (const Obj& side : sides) sum += side.as_int();
  return sum;
}

struct Packing {
  bool along_x = false;  // packed to the left or the right
  long long pad_x = 0;
  long long pad_y = 0;
};

Packing packing_of(Interp& tk, const std::string& widget) {
  Packing p;
  const std::vector<Obj> info = tk.call({"pack", "info", widget}).as_list();
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    const std::string key = info[i].str();
    if (key == "-side") {
      const std::string side = info[i + 1].str();
      p.along_x = side == "left" || side == "right";
    } else if (key == "-padx") {
      p.pad_x += both_sides(info[i + 1]);
    } else if (key == "-pady") {
      p.pad_y += both_sides(info[i + 1]);
    } else if (key == "-ipadx") {
      // Inner padding is a single value applied on both sides, hence the doubling.
      p.pad_x += 2 * info[i + 1].as_int();
    } else if (key == "-ipady") {
      p.pad_y += 2 * info[i + 1].as_int();
    }
  }
  return p;
}

bool wraps(Interp& tk, const std::string& widget) {
  const std::string cls = tk.eval("winfo", "class", widget);
  // The class names must match exactly, so themed widgets such as TLabel do not count as wrapping.
  // Testing the class first also spares other widgets the queries below.
  if (cls != "Label" && cls != "Button" && cls != "Checkbutton" && cls != "Radiobutton") return false;
  return follows_container(tk, widget) || fitted_beside(tk, widget) || option_or_zero(tk, widget, "-wraplength") > 0;
}

}  // namespace

long long packed_width(Interp& tk, const std::string& widget) {
  return tk.call({"winfo", "reqwidth", widget}).as_int() + packing_of(tk, widget).pad_x;
}

long long frame_margin(Interp& tk, const std::string& frame, bool vertical) {
  return option_or_zero(tk, frame, vertical ? "-pady" : "-padx") + option_or_zero(tk, frame, "-bd") +
         option_or_zero(tk, frame, "-highlightthickness");
}

LeastSize least_size(Interp& tk, const std::string& widget, const std::vector<std::string>& elastic,
                     LeastSize elastic_min, int wrap_min_px) {
  // Tested before anything else, so the contents of an elastic widget are not looked at.
  if (std::find(elastic.begin(), elastic.end(), widget) != elastic.end()) return elastic_min;
  const std::vector<Obj> slaves = tk.call({"pack", "slaves", widget}).as_list();
  if (slaves.empty()) {
    LeastSize own{tk.call({"winfo", "reqwidth", widget}).as_int(), tk.call({"winfo", "reqheight", widget}).as_int()};
    // Only lowers the width: with a limit of 120, a request of 300 becomes 120 and one of 80 stays
    // 80.
    if (wraps(tk, widget)) own.width = std::min<long long>(own.width, wrap_min_px);
    return own;
  }
  // As the packer sums its slaves: along a side they stand beside what was packed before them.
  long long width = 0;
  long long height = 0;
  long long max_width = 0;
  long long max_height = 0;
  // The order of the slaves matters. A 50x20 slave packed left, then a 100x30 one on top, need
  // 150x30: the second stands beside the first. Packed in the opposite order they need 100x50,
  // because the left one then stands below the top one.
  for (const Obj& s : slaves) {
    const std::string slave = s.str();
    const Packing p = packing_of(tk, slave);
    const LeastSize inner = least_size(tk, slave, elastic, elastic_min, wrap_min_px);
    const long long w = inner.width + p.pad_x;
    const long long h = inner.height + p.pad_y;
    if (p.along_x) {
      max_height = std::max(max_height, h + height);
      width += w;
    } else {
      max_width = std::max(max_width, w + width);
      height += h;
    }
  }
  // The running sums count too, since slaves all packed to one side leave their total only in
  // `width` or `height`.
  max_width = std::max(max_width, width);
  max_height = std::max(max_height, height);
  return {max_width + 2 * frame_margin(tk, widget), max_height + 2 * frame_margin(tk, widget, true)};
}

void keep_least_size(Interp& tk, const std::string& window, const std::vector<std::string>& watched,
                     const std::vector<std::string>& elastic, LeastSize elastic_min, int wrap_min_px, LeastSize floor) {
  // Runs later from bindings, so everything but the interpreter is captured by value.
  auto update = [&tk, window, elastic, elastic_min, wrap_min_px, floor] {
    if (tk.eval("winfo", "exists", window) != "1") return;
    const LeastSize least = least_size(tk, window, elastic, elastic_min, wrap_min_px);
    const std::string wanted =
        std::to_string(std::max(least.width, floor.width)) + " " + std::to_string(std::max(least.height, floor.height));
    // Sets the size only when it differs, so the resize events that follow a change do not keep
    // setting it again.
    if (tk.eval("wm", "minsize", window) != wanted) {
      tk("wm", "minsize", window, std::max(least.width, floor.width), std::max(least.height, floor.height));
    }
  };
  const std::string cmd = tk.create_command(update);
  // A top-level window's bindings also fire for the widgets inside it, so `%W` is compared with
  // the window. The leading "+" keeps existing bindings, and the `info commands` test skips events
  // that arrive once the command is deleted.
  tk("bind", window, "<Configure>", "+if {\"%W\" eq \"" + window + "\" && [info commands " + cmd + "] ne {}} {" + cmd + "}");
  for (const std::string& w : watched) {
    tk("bind", w, "<Configure>", "+if {[info commands " + cmd + "] ne {}} {" + cmd + "}");
  }
  // Renaming the command to an empty name deletes it, and with it the captured data. It waits for
  // idle time, so the events of the destruction are handled first.
  tk("bind", window, "<Destroy>",
     "+if {\"%W\" eq \"" + window + "\" && [info commands " + cmd + "] ne {}} {after idle [list rename " + cmd + " {}]}");
  // Applies the minimum at once instead of waiting for the first size change.
  update();
}

}  // namespace kestrix::tk
