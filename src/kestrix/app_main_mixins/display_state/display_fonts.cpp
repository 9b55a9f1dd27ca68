/*
 * Switches widgets that already exist to the interface family of a language. The named fonts come
 * first, then the themed styles, and last a walk down the widget tree from `root`. In the walk,
 * cards and rounded buttons get their own font with only the family replaced, while a plain widget
 * is changed only after Tk has resolved its font to an interface family. The walk carries size,
 * weight and slant over; the styles get fixed sizes.
 */
#include "kestrix/app_main_mixins/display_state/display_fonts.hpp"

#include <set>
#include <vector>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

constexpr std::string_view kInterfaceFamilies[] = {"Yu Gothic UI", "Nirmala UI", "Segoe UI", "Microsoft YaHei UI",
                                                    "Microsoft YaHei"};
const std::set<std::string, std::less<>> kPlainClasses = {"Label", "Button", "Checkbutton", "Radiobutton", "Entry",
                                                          "Listbox"};

// The font of a canvas-drawn control with its family replaced; nullopt for a text or empty font.
std::optional<FontDesc> with_family(const FontDesc& font, std::string_view fam) {
  if (!font.is_tuple() || font.items().empty()) return std::nullopt;
  std::vector<std::string> items = font.items();
  items[0] = std::string(fam);
  return FontDesc::tuple(std::move(items));
}

}  // namespace

bool is_interface_font_family(std::string_view family) {
  for (auto f : kInterfaceFamilies) {
    // `font actual` reports the family Tk really uses, which can be the mapped name instead of the
    // listed one, so either spelling counts.
    if (family == f || family == map_font_family(f)) return true;
  }
  return false;
}

void apply_language_fonts(tk::Interp& tk, const std::string& style, std::string_view lang, const std::string& root) {
  const std::string fam(get_ui_font_family(lang));
  const std::string tk_fam(map_font_family(fam));

  for (const char* name : LANGUAGE_NAMED_FONTS) {
    try {
      tk("font", "configure", name, "-family", tk_fam);
    } catch (const tk::TclError&) {
    }
  }
  // One try covers the three calls, so an error in the first also skips the two after it.
  try {
    tk.call({style, "configure", "TCombobox", "-font", FontDesc(fam, 9).to_obj()});
    tk.call({style, "configure", "Treeview", "-font", FontDesc(fam, 9).to_obj()});
    tk.call({style, "configure", "Treeview.Heading", "-font", FontDesc(fam, 9, {"bold"}).to_obj()});
  } catch (const tk::TclError&) {
  }

  // Children are listed outside the inner try: a widget whose font cannot be set still has its
  // subtree walked, but an error while listing children unwinds every level and ends the walk.
  std::function<void(const std::string&)> walk = [&](const std::string& widget) {
    try {
      if (auto* card = tk.find<ModernCard>(widget)) {
        const FontDesc current = card->_title_font ? *card->_title_font : default_control_font();
        if (auto next = with_family(current, fam)) card->config({{"font", *next}});
      } else if (auto* button = tk.find<RoundedButton>(widget)) {
        if (auto next = with_family(button->_font, fam)) button->config({{"font", *next}});
      } else if (kPlainClasses.count(tk.eval("winfo", "class", widget)) != 0) {
        const tk::Obj font = tk.call({widget, "cget", "-font"});
        if (!font.str().empty()) {
          // The answer is a flat list of options and values, such as `-family {Segoe UI} -size 9
          // -weight bold -slant italic`, hence the steps of two.
          const std::vector<tk::Obj> actual = tk.call({"font", "actual", font}).as_list();
          std::string family, size, weight, slant;
          for (std::size_t i = 0; i + 1 < actual.size(); i += 2) {
            const std::string key = actual[i].str();
            if (key == "-family") family = actual[i + 1].str();
            if (key == "-size") size = actual[i + 1].str();
            if (key == "-weight") weight = actual[i + 1].str();
            if (key == "-slant") slant = actual[i + 1].str();
          }
          if (is_interface_font_family(family)) {
            // Both styles together form one item, so a bold italic font of size 9 becomes {fam,
            // "9", "bold italic"}; normal weight with roman slant adds no item.
            std::vector<std::string> styles;
            if (weight == "bold" && slant == "italic") {
              styles.push_back("bold italic");
            } else if (weight == "bold") {
              styles.push_back("bold");
            } else if (slant == "italic") {
              styles.push_back("italic");
            }
            std::vector<std::string> items{fam, size};
            items.insert(items.end(), styles.begin(), styles.end());
            tk.call({widget, "configure", "-font", FontDesc::tuple(std::move(items)).to_obj()});
          }
        }
      }
    } catch (const tk::TclError&) {
    }
    for (const auto& child : tk.call({"winfo", "children", widget}).as_list()) walk(child.str());
  };
  try {
    walk(root);
  } catch (const tk::TclError&) {
  }
}

}  // namespace kestrix
