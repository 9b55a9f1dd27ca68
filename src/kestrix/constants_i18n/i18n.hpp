#pragma once
// The translation table of the interface and its lookup.
//
// The texts live as data in resources/i18n/<iso>.json (one object per language, keys in table
// order) and are compiled into the program. I18N() parses them once, on first use (thread-safe),
// and is read-only afterwards. The languages appear in the order of LANG_TO_ISO_CODE, which is the
// order the language pickers offer. A language whose file is absent is not in the table, and
// lookups in it fall back to English.
//
// Two texts are composed while loading: `title` is the stored text followed by APP_VERSION, and
// `priv_hdr_title` the stored text followed by APP_VERSION and ")".

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/i18n_format.hpp"

namespace kestrix {

// Language display name -> ISO 639-1 code, in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> LANG_TO_ISO_CODE = {{
    {"English", "en"},
    {"Português (BR/PT)", "pt"},
    {"Español", "es"},
    {"Français", "fr"},
    {"Italiano", "it"},
    {"Türkçe", "tr"},
    {"Bahasa Indonesia", "id"},
    {"日本語", "ja"},
    {"中文 (简体)", "zh"},
    {"हिन्दी", "hi"},
}};

// The ISO code of a language name; "en" for a name outside the map.
constexpr std::string_view lang_iso_code(std::string_view lang) {
  for (const auto& [name, iso] : LANG_TO_ISO_CODE) {
    if (name == lang) return iso;
  }
  return "en";
}

// Keys whose value is a list of texts, with the number of entries each has in every language.
inline constexpr std::array<std::pair<std::string_view, std::size_t>, 3> I18N_LIST_KEYS = {{
    {"struct_opts_photos", 4},
    {"struct_opts_movies", 4},
    {"struct_opts_audio", 5},
}};

using I18nList = std::vector<std::string>;
// A text, or an ordered list of texts.
using I18nValue = std::variant<std::string, I18nList>;

// A broken language file: not JSON, a repeated key, a value of the wrong kind, a bad key name.
class I18nDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts of one language, in table order.
class I18nLanguage {
 public:
  I18nLanguage(std::string name, std::string iso, std::vector<std::pair<std::string, I18nValue>> entries);

  const std::string& name() const { return name_; }
  const std::string& iso() const { return iso_; }
  // nullptr when the language has no such key.
  const I18nValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const std::vector<std::pair<std::string, I18nValue>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::string name_;
  std::string iso_;
  std::vector<std::pair<std::string, I18nValue>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

class I18nTable {
 public:
  explicit I18nTable(std::vector<I18nLanguage> languages);

  // nullptr for a language name that is not in the table.
  const I18nLanguage* find(std::string_view lang) const;
  bool contains(std::string_view lang) const { return find(lang) != nullptr; }
  // In table order.
  const std::vector<I18nLanguage>& languages() const { return languages_; }
  std::vector<std::string> language_names() const;
  std::size_t size() const { return languages_.size(); }
  // English is always present: the table cannot be built without it.
  const I18nLanguage& english() const { return languages_.front(); }

 private:
  std::vector<I18nLanguage> languages_;
};

// Builds a table from language files given as (ISO code, JSON text), checking each strictly.
// Throws I18nDataError naming the file and the fault.
I18nTable load_i18n_table(const std::vector<std::pair<std::string, std::string>>& files);

// The program's table, from the embedded files. Throws I18nDataError when an embedded file is
// broken (the build's tests load it, so a shipped program never does).
const I18nTable& I18N();

// The text for `key` in `lang`: the language's value, else the English one, else the key itself.
// With at least one named value a text has its placeholders filled (names it does not use are
// ignored); without named values, and for a list, the value comes back unchanged. A text that
// cannot be filled comes back unfilled, after one line on standard error:
//   [I18N FORMAT WARNING] Key '<key>' in '<lang>': <problem>
// It never throws for a text that cannot be filled.
I18nValue t_lookup(std::string_view lang, std::string_view key, const I18nArgs& kwargs = {});

// t_lookup for a text key. A list-valued key gives the key itself: read lists with t_list.
std::string t_text(std::string_view lang, std::string_view key, const I18nArgs& kwargs = {});
// The list of a list-valued key (the same fallbacks as t_lookup); a text gives a one-entry list.
I18nList t_list(std::string_view lang, std::string_view key);

// A rewrite of a stored text, such as the form the interface draws (GlyphCoverage::drawable_text).
using I18nShape = std::function<std::string(std::string_view text)>;
// t_text and t_list with `shape` applied to each stored text before its named values are filled
// in, so the values (file names, counts) pass through unchanged. An empty shape changes nothing.
std::string t_text_shaped(std::string_view lang, std::string_view key, const I18nArgs& kwargs, const I18nShape& shape);
I18nList t_list_shaped(std::string_view lang, std::string_view key, const I18nShape& shape);

}  // namespace kestrix
