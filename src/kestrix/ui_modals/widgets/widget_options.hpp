#pragma once
// The values that the canvas-drawn controls take: named options for `config`, font descriptions
// (a tuple of family, size and style words, or a plain text), and the event record that handlers
// receive from a binding or, as an absent value, from a direct call.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrix/tk/obj.hpp"

namespace kestrix {

// A Tk font description. A tuple keeps its words apart (family first, then size, then style words
// such as "bold"); a text is one string that Tk parses itself (a named font, "Helvetica 9 bold").
class FontDesc {
 public:
  FontDesc() = default;  // the empty tuple
  FontDesc(std::string family, int size, std::vector<std::string> styles = {});
  static FontDesc tuple(std::vector<std::string> items);
  static FontDesc text(std::string text);

  bool is_text() const { return is_text_; }
  bool is_tuple() const { return !is_text_; }
  // The words of a tuple (empty for a text).
  const std::vector<std::string>& items() const { return items_; }
  // The text form (a text as given; a tuple as a Tcl list).
  std::string str() const;
  // The value handed to Tk: a tuple's family goes through the interface font alias table, so the
  // program's font names find the installed families.
  tk::Obj to_obj() const;

  friend bool operator==(const FontDesc&, const FontDesc&) = default;

 private:
  bool is_text_ = false;
  std::vector<std::string> items_;
  std::string text_;
};

// The font the controls use when they are given none: ("Segoe UI", 9, "bold").
FontDesc default_control_font();

// One option value: none, a text, a whole number, a real number, a font or an action.
class OptionValue {
 public:
  using Command = std::function<void()>;

  OptionValue() = default;  // none
  OptionValue(std::nullptr_t) {}
  OptionValue(const char* s) : v_(std::string(s)) {}
  OptionValue(std::string s) : v_(std::move(s)) {}
  OptionValue(int i) : v_(static_cast<long long>(i)) {}
  OptionValue(long long i) : v_(i) {}
  OptionValue(double d) : v_(d) {}
  OptionValue(FontDesc f) : v_(std::move(f)) {}
  OptionValue(Command c) : v_(std::move(c)) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_command() const { return std::holds_alternative<Command>(v_); }
  bool is_font() const { return std::holds_alternative<FontDesc>(v_); }
  // The text form, the way a value is converted to a string ("5" for 5, "" for none).
  std::string str() const;
  // A whole number; a text is parsed. Throws std::invalid_argument when it is none or no number.
  long long as_int() const;
  // A font: a font value as it is, any text as a text font.
  FontDesc as_font() const;
  Command as_command() const;
  // The value handed to Tk.
  tk::Obj to_obj() const;

 private:
  std::variant<std::monostate, std::string, long long, double, FontDesc, Command> v_;
};

struct WidgetOption {
  std::string name;
  OptionValue value;
};
using WidgetOptions = std::vector<WidgetOption>;

// Finds the first option of that name, or nullptr.
const OptionValue* find_option(const WidgetOptions& opts, const std::string& name);
// Removes every option of that name; returns the first one's value when there was one.
std::optional<OptionValue> take_option(WidgetOptions& opts, const std::string& name);
// "-name value ..." words for a Tk configure call.
std::vector<tk::Obj> option_words(const WidgetOptions& opts);

// What a bound handler learns of the Tk event (the %-fields the binding substitutes).
struct UiEvent {
  int x = 0;
  int y = 0;
  int x_root = 0;
  int y_root = 0;
  int delta = 0;
  std::string widget{};
};

}  // namespace kestrix
