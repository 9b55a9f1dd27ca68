// The hover and focus looks of classic widgets in a window's own colours: hover partners and
// shades, the options a window's widgets get, widgets made or re-coloured later, rings the window
// set itself; the looks bind no key but Tab in a text box and leave the stacking order alone.

#include <gtest/gtest.h>

#include <string>

#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/interp.hpp"

using namespace kestrix;

namespace {

tk::ClassicLooks dark_looks() {
  return tk::ClassicLooks{"#0284C7", {{"#1E293B", "#334155"}, {"#DC2626", "#EF4444"}}, "#151926"};
}

std::string opt(tk::Interp& tk, const std::string& w, const char* option) {
  return tk::normal_colour(tk, tk.eval(w, "cget", option));
}

}  // namespace

TEST(ClassicLooks, HoverIsThePalettePartnerOrAShadeOfTheBody) {
  tk::Interp tk;
  const tk::ClassicLooks looks = dark_looks();
  struct Case {
    const char* bg;
    const char* hover;
  };
  const Case cases[] = {
      {"#1E293B", "#334155"},  // a palette body: its partner
      {"#dc2626", "#EF4444"},  // compared as colours, whatever the case
      {"#000000", "#2E2E2E"},  // dark: lightened by 18 %
      {"white", "#E6E6E6"},    // light: darkened by 10 %
      {"#d9d9d9", "#C3C3C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(tk::hover_colour(tk, c.bg, looks), c.hover) << c.bg;
}

TEST(ClassicLooks, WidgetsOfAWindowHoverAndRingInItsColours) {
  tk::Interp tk;
  tk("toplevel", ".w", "-bg", "#090A0F");
  tk("frame", ".w.row", "-bg", "#151926");
  tk("pack", ".w.row");
  tk("button", ".w.row.revert", "-text", "Revert", "-bg", "#DC2626", "-fg", "#FFFFFF");
  tk("checkbutton", ".w.row.check", "-text", "Check", "-bg", "#151926", "-fg", "#F8FAFC");
  tk("entry", ".w.entry");
  tk("entry", ".w.bordered", "-highlightbackground", "#1E293B", "-highlightcolor", "#1E293B");
  tk("pack", ".w.row.revert", ".w.row.check", ".w.entry", ".w.bordered");
  tk::apply_classic_looks(tk, ".w", dark_looks());

  EXPECT_EQ(opt(tk, ".w.row.revert", "-activebackground"), "#EF4444");
  EXPECT_EQ(opt(tk, ".w.row.revert", "-activeforeground"), "#FFFFFF");
  EXPECT_EQ(opt(tk, ".w.row.revert", "-highlightbackground"), "#151926");  // its parent's colour
  EXPECT_EQ(opt(tk, ".w.row.revert", "-highlightcolor"), "#0284C7");
  EXPECT_EQ(opt(tk, ".w.row.check", "-activebackground"), "#151926");
  EXPECT_EQ(opt(tk, ".w.row.check", "-activeforeground"), "#F8FAFC");
  EXPECT_EQ(opt(tk, ".w.entry", "-highlightbackground"), "#090A0F");
  EXPECT_EQ(opt(tk, ".w.entry", "-highlightcolor"), "#0284C7");
  // A ring the window chose (a border colour) stays.
  EXPECT_EQ(opt(tk, ".w.bordered", "-highlightbackground"), "#1E293B");
  EXPECT_EQ(opt(tk, ".w.bordered", "-highlightcolor"), "#1E293B");

  // Re-coloured later: the hover colour follows at the pointer's entry.
  tk.update();
  tk(".w.row.revert", "configure", "-bg", "#1E293B");
  tk("event", "generate", ".w.row.revert", "<Enter>");
  EXPECT_EQ(opt(tk, ".w.row.revert", "-activebackground"), "#334155");
  // Made later: its looks come when it is mapped.
  tk("button", ".w.later", "-text", "Later", "-bg", "#1E293B", "-fg", "#E2E8F0");
  tk("pack", ".w.later");
  tk.update();
  EXPECT_EQ(opt(tk, ".w.later", "-activebackground"), "#334155");
  EXPECT_EQ(opt(tk, ".w.later", "-activeforeground"), "#E2E8F0");
  EXPECT_EQ(opt(tk, ".w.later", "-highlightbackground"), "#090A0F");
  // A window without looks of its own keeps Tk's.
  tk("toplevel", ".plain");
  tk("button", ".plain.b", "-text", "Plain");
  tk("pack", ".plain.b");
  tk.update();
  EXPECT_EQ(opt(tk, ".plain.b", "-activebackground"), "#ECECEC");
}

TEST(ClassicLooks, TheLooksBindNoEscapeAndKeepTheStackingOrder) {
  tk::Interp tk;
  tk("toplevel", ".w");
  tk("frame", ".w.row");
  tk("pack", ".w.row");
  for (const char* b : {".w.row.right", ".w.row.left"}) tk("button", b, "-text", b);
  tk("entry", ".w.row.field");
  tk("pack", ".w.row.right", "-side", "right");
  tk("pack", ".w.row.left", ".w.row.field", "-side", "left");
  const std::string made = tk.eval("winfo", "children", ".w.row");
  tk::apply_classic_looks(tk, ".w", dark_looks());
  tk.update();
  EXPECT_EQ(tk.eval("winfo", "children", ".w.row"), made);
  EXPECT_EQ(tk.eval("tk_focusNext", ".w.row.right"), ".w.row.left");  // Tab as they were made
  for (const char* tag : {".w", ".w.row", ".w.row.left", ".w.row.field", "Button", "all"}) {
    EXPECT_EQ(tk.eval("bind", tag, "<Escape>"), "") << tag;
    EXPECT_EQ(tk.eval("bind", tag, "<Key-Return>"), "") << tag;
  }
}

TEST(ClassicLooks, TabLeavesATextBoxOfAWindowWithLooks) {
  tk::Interp tk;
  tk("toplevel", ".w");
  tk("text", ".w.console");
  tk("button", ".w.after", "-text", "After");
  tk("pack", ".w.console", ".w.after");
  tk::apply_classic_looks(tk, ".w", dark_looks());
  tk.update();
  tk("focus", "-force", ".w.console");
  tk.update();
  tk("event", "generate", ".w.console", "<Key-Tab>");
  tk.update();
  EXPECT_EQ(tk.eval("focus"), ".w.after");
  EXPECT_EQ(tk.eval(".w.console", "get", "1.0", "end-1c"), "");  // no tab character typed
  tk("event", "generate", ".w.after", "<Shift-Tab>");
  tk.update();
  EXPECT_EQ(tk.eval("focus"), ".w.console");
}
