/*
 * Converts option values and font descriptions into the objects Tk takes, and searches the option
 * lists that carry them. A control takes out the options it handles with `take_option` and sends
 * the rest to Tk through `option_words`, which calls `to_obj` on each value. `str` gives plain
 * text instead and leaves font families unmapped.
 */
#include "kestrix/ui_modals/widgets/widget_options.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "kestrix/constants_i18n/fonts.hpp"

namespace kestrix {

namespace {
// The family as Tk should look it up (the interface font alias table).
std::string tk_family(const std::string& family) { return std::string(map_font_family(family)); }
}  // namespace

// The size is stored as text so that the tuple is one list of words, with the family at index 0,
// where `to_obj` expects it.
FontDesc::FontDesc(std::string family, int size, std::vector<std::string> styles) {
  items_.push_back(std::move(family));
  items_.push_back(std::to_string(size));
  for (auto& s : styles) items_.push_back(std::move(s));
}

FontDesc FontDesc::tuple(std::vector<std::string> items) {
  FontDesc f;
  f.items_ = std::move(items);
  return f;
}

FontDesc FontDesc::text(std::string text) {
  FontDesc f;
  f.is_text_ = true;
  f.text_ = std::move(text);
  return f;
}

// The family stays as given here. List quoting keeps a name with a space as one word: {Segoe UI} 9
// bold.
std::string FontDesc::str() const {
  if (is_text_) return text_;
  std::vector<tk::Obj> words(items_.begin(), items_.end());
  return tk::Obj::list(words).str();
}

tk::Obj FontDesc::to_obj() const {
  if (is_text_) return tk::Obj(text_);
  std::vector<tk::Obj> words;
  words.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) words.emplace_back(i == 0 ? tk_family(items_[i]) : items_[i]);
  return tk::Obj::list(words);
}

FontDesc default_control_font() { return FontDesc("Segoe UI", 9, {"bold"}); }

std::string OptionValue::str() const {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(long long i) const { return std::to_string(i); }
    // Writes the shortest digits that read back as the same number, so 0.1 gives "0.1" and not
    // "0.100000".
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const FontDesc& f) const { return f.str(); }
    std::string operator()(const Command&) const { return "<command>"; }
  };
  return std::visit(V{}, v_);
}

// A real number is cut toward zero, 7.9 to 7. Text must be a number to its last character: "12"
// gives 12, while "12px" and "" throw.
long long OptionValue::as_int() const {
  if (const auto* i = std::get_if<long long>(&v_)) return *i;
  if (const auto* d = std::get_if<double>(&v_)) return static_cast<long long>(*d);
  if (const auto* s = std::get_if<std::string>(&v_)) {
    char* end = nullptr;
    long long v = std::strtoll(s->c_str(), &end, 10);
    if (!s->empty() && end != nullptr && *end == '\0') return v;
  }
  throw std::invalid_argument("expected a whole number but got '" + str() + "'");
}

// Other kinds go through their text form, so the number 9 becomes the text font "9".
FontDesc OptionValue::as_font() const {
  if (const auto* f = std::get_if<FontDesc>(&v_)) return *f;
  return FontDesc::text(str());
}

OptionValue::Command OptionValue::as_command() const {
  if (const auto* c = std::get_if<Command>(&v_)) return *c;
  return {};
}

// Numbers stay numbers, and a font must go through its own `to_obj` or its family would miss the
// alias table.
tk::Obj OptionValue::to_obj() const {
  if (const auto* i = std::get_if<long long>(&v_)) return tk::Obj(*i);
  if (const auto* d = std::get_if<double>(&v_)) return tk::Obj(*d);
  if (const auto* f = std::get_if<FontDesc>(&v_)) return f->to_obj();
  return tk::Obj(str());
}

// The pointer leads into `opts` and must not be used after the list changes, for example through
// `take_option`.
const OptionValue* find_option(const WidgetOptions& opts, const std::string& name) {
  for (const auto& o : opts) {
    if (o.name == name) return &o.value;
  }
  return nullptr;
}

// Later duplicates are removed too, so none is left to reach Tk: with text=A and text=B the result
// is A and both are gone.
std::optional<OptionValue> take_option(WidgetOptions& opts, const std::string& name) {
  std::optional<OptionValue> first;
  for (auto it = opts.begin(); it != opts.end();) {
    if (it->name == name) {
      if (!first) first = it->value;
      it = opts.erase(it);
    } else {
      ++it;
    }
  }
  return first;
}

std::vector<tk::Obj> option_words(const WidgetOptions& opts) {
  std::vector<tk::Obj> words;
  words.reserve(opts.size() * 2);
  for (const auto& o : opts) {
    words.emplace_back("-" + o.name);
    words.push_back(o.value.to_obj());
  }
  return words;
}

}  // namespace kestrix
