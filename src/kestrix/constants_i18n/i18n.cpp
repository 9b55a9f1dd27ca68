/*
 * Loads the language files into a checked, read-only table and answers text lookups from it.
 * load_i18n_table puts the languages in LANG_TO_ISO_CODE order, parse_language stops at the first
 * fault with an I18nDataError, and I18nTable insists on English at the front, which the fallbacks
 * rely on. I18N builds the table once from the embedded files. The public lookups all end in one
 * internal function that finds the value, applies the shape and then fills in the named values.
 */
#include "kestrix/constants_i18n/i18n.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n_embedded.hpp"

namespace kestrix {

namespace {

using ordered_json = nlohmann::ordered_json;

// all_of is true for an empty range, hence the separate test. The explicit ranges do not depend on
// the locale and refuse capitals and non-ASCII bytes.
bool valid_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// nullptr marks a key that holds a single text. Otherwise the pointer leads into the constant
// array, so it stays valid.
const std::size_t* list_length_of(std::string_view key) {
  for (const auto& [k, n] : I18N_LIST_KEYS) {
    if (k == key) return &n;
  }
  return nullptr;
}

// An empty result means that no interface language has the code; callers test for that.
std::string_view language_name_of(std::string_view iso) {
  for (const auto& [name, code] : LANG_TO_ISO_CODE) {
    if (code == iso) return name;
  }
  return {};
}

[[noreturn]] void fail(std::string_view iso, const std::string& problem) {
  throw I18nDataError("resources/i18n/" + std::string(iso) + ".json: " + problem);
}

// The names are dropped: the call is made for its exception, so a malformed template stops the
// load instead of surfacing at some later lookup.
void check_template(std::string_view iso, const std::string& key, const std::string& text) {
  try {
    (void)placeholder_names(text);
  } catch (const I18nFormatError& e) {
    fail(iso, "key '" + key + "': " + e.what());
  }
}

I18nLanguage parse_language(std::string_view iso, std::string_view json_text) {
  const std::string_view name = language_name_of(iso);
  if (name.empty()) fail(iso, "no interface language has this code");

  // Keys repeated in the file would silently replace each other; count them while parsing.
  std::vector<std::string> repeated;
  // The transparent comparison lets the check at the end of this function search by string_view.
  std::set<std::string, std::less<>> seen;
  ordered_json doc;
  try {
    doc = ordered_json::parse(json_text, [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
      // Depth 1 means the keys of the top-level object; keys of objects nested deeper are not
      // counted.
      if (event == ordered_json::parse_event_t::key && depth == 1) {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.insert(key).second) repeated.push_back(key);
      }
      // A false here would make the parser drop the element from `doc`.
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    // Parser errors are turned into I18nDataError, so the caller meets one exception type that
    // names the file.
    fail(iso, std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) fail(iso, "the top level must be an object");
  if (!repeated.empty()) fail(iso, "key '" + repeated.front() + "' appears more than once");

  std::vector<std::pair<std::string, I18nValue>> entries;
  entries.reserve(doc.size());
  for (const auto& [key, value] : doc.items()) {
    if (!valid_key(key)) fail(iso, "key '" + key + "' is not made of a-z, 0-9 and _");
    // The key decides the kind of value. "struct_opts_audio" needs an array of 5: a plain text or
    // an array of 4 fails, and so does an array under a key that is not listed.
    if (const std::size_t* length = list_length_of(key)) {
      if (!value.is_array() || value.size() != *length) {
        fail(iso, "key '" + key + "' must be a list of " + std::to_string(*length) + " texts");
      }
      I18nList list;
      for (const auto& item : value) {
        if (!item.is_string()) fail(iso, "key '" + key + "' must be a list of texts");
        list.push_back(item.get<std::string>());
        check_template(iso, key, list.back());
      }
      entries.emplace_back(key, std::move(list));
      continue;
    }
    if (!value.is_string()) fail(iso, "the value of key '" + key + "' must be a text");
    std::string text = value.get<std::string>();
    check_template(iso, key, text);
    // A stored "Name v" with version "1.2" loads as "Name v1.2". For priv_hdr_title the closing
    // bracket comes from here, so "Name (v" becomes "Name (v1.2)" and the file must leave the
    // bracket off.
    if (key == "title") {
      text += APP_VERSION;
    } else if (key == "priv_hdr_title") {
      text += APP_VERSION;
      text += ")";
    }
    entries.emplace_back(key, std::move(text));
  }
  // These two have to be in every file, although a lookup could fall back to English. Any other
  // key may be absent and falls back.
  for (std::string_view composed : {"title", "priv_hdr_title"}) {
    if (seen.find(composed) == seen.end()) fail(iso, "key '" + std::string(composed) + "' is missing");
  }
  return I18nLanguage(std::string(name), std::string(iso), std::move(entries));
}

void write_warning(std::string_view key, std::string_view lang, std::string_view problem) {
  std::string line = "[I18N FORMAT WARNING] Key '";
  line += key;
  line += "' in '";
  line += lang;
  line += "': ";
  line += problem;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines of threads never mix
  std::fflush(stderr);
}

// The value for a key with the fallbacks; nullptr when no language has the key.
const I18nValue* find_value(std::string_view lang, std::string_view key) {
  const I18nTable& table = I18N();
  const I18nLanguage* language = table.find(lang);
  // For an unknown language both searches go to English, so a key missing there gives nullptr.
  if (language == nullptr) language = &table.english();
  if (const I18nValue* v = language->find(key)) return v;
  return table.english().find(key);
}

}  // namespace

I18nLanguage::I18nLanguage(std::string name, std::string iso, std::vector<std::pair<std::string, I18nValue>> entries)
    : name_(std::move(name)), iso_(std::move(iso)), entries_(std::move(entries)) {
  // The index holds positions, not pointers, so it stays right when the object is copied or moved,
  // as happens while the vector of languages grows. The parameter has been moved from by now; only
  // the member holds the entries.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

const I18nValue* I18nLanguage::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

I18nTable::I18nTable(std::vector<I18nLanguage> languages) : languages_(std::move(languages)) {
  // english() returns the first element unchecked, so a table that is empty or starts with another
  // language must not come into being.
  if (languages_.empty() || languages_.front().iso() != "en") {
    throw I18nDataError("resources/i18n/en.json: the English texts are missing");
  }
}

// Compares the display name exactly: "English" is found, the code "en" is not.
const I18nLanguage* I18nTable::find(std::string_view lang) const {
  for (const auto& language : languages_) {
    if (language.name() == lang) return &language;
  }
  return nullptr;
}

std::vector<std::string> I18nTable::language_names() const {
  std::vector<std::string> names;
  for (const auto& language : languages_) names.push_back(language.name());
  return names;
}

I18nTable load_i18n_table(const std::vector<std::pair<std::string, std::string>>& files) {
  // The loop below looks up known codes only and would pass over a file with an unknown one
  // without a word, so such files are refused first.
  for (const auto& [iso, text] : files) {
    if (language_name_of(iso).empty()) fail(iso, "no interface language has this code");
  }
  std::vector<I18nLanguage> languages;
  // Walking the constant list fixes the order: files given as pt, en still load as English, then
  // Portuguese.
  for (const auto& [name, iso] : LANG_TO_ISO_CODE) {
    auto it = std::find_if(files.begin(), files.end(), [&code = iso](const auto& f) { return f.first == code; });
    if (it == files.end()) continue;  // not translated yet: lookups fall back to English
    languages.push_back(parse_language(iso, it->second));
  }
  return I18nTable(std::move(languages));
}

const I18nTable& I18N() {
  // If loading throws, the static stays uninitialised: the exception reaches the caller and the
  // next call loads again.
  static const I18nTable table = [] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : i18n_embedded::embedded_language_files()) {
      // Built from pointer and size, so the embedded bytes need no terminating zero.
      files.emplace_back(file.iso, std::string(reinterpret_cast<const char*>(file.data), file.size));
    }
    return load_i18n_table(files);
  }();
  return table;
}

namespace {

// t_lookup with each stored text rewritten by `shape` (when set) before it is filled.
I18nValue lookup(std::string_view lang, std::string_view key, const I18nArgs& kwargs, const I18nShape& shape) {
  const I18nValue* value = find_value(lang, key);
  // The key itself comes back unshaped and unfilled.
  if (value == nullptr) return std::string(key);
  const std::string* stored = std::get_if<std::string>(value);
  if (stored == nullptr) {
    if (!shape) return *value;
    // The shape works on a copy, since the table is shared by all callers. Named values are not
    // used for lists.
    I18nList list = std::get<I18nList>(*value);
    for (auto& item : list) item = shape(item);
    return list;
  }
  const std::string text = shape ? shape(*stored) : *stored;
  // Without named values the placeholders stay in the text as stored.
  if (kwargs.empty()) return text;
  try {
    return format_named(text, kwargs);
  } catch (const I18nFormatError& e) {
    write_warning(key, lang, e.what());
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception, so this handler must stand before the general one, or running
    // out of memory would be reported as a bad template.
    throw;
  } catch (const std::exception& e) {
    write_warning(key, lang, e.what());
  }
  // Reached after a failed fill. The text is unfilled but already shaped, so a drawn lookup still
  // leaves out its missing glyphs.
  return text;
}

}  // namespace

I18nValue t_lookup(std::string_view lang, std::string_view key, const I18nArgs& kwargs) {
  // An empty shape skips the rewriting, so this gives the stored form.
  return lookup(lang, key, kwargs, {});
}

std::string t_text(std::string_view lang, std::string_view key, const I18nArgs& kwargs) {
  I18nValue v = t_lookup(lang, key, kwargs);
  if (auto* text = std::get_if<std::string>(&v)) return std::move(*text);
  return std::string(key);
}

I18nList t_list(std::string_view lang, std::string_view key) { return t_list_shaped(lang, key, {}); }

std::string t_text_shaped(std::string_view lang, std::string_view key, const I18nArgs& kwargs, const I18nShape& shape) {
  I18nValue v = lookup(lang, key, kwargs, shape);
  if (auto* text = std::get_if<std::string>(&v)) return std::move(*text);
  return std::string(key);
}

I18nList t_list_shaped(std::string_view lang, std::string_view key, const I18nShape& shape) {
  I18nValue v = lookup(lang, key, {}, shape);
  if (auto* list = std::get_if<I18nList>(&v)) return std::move(*list);
  // The variant has two alternatives, so this is a text and the get cannot throw. A key that no
  // language has gives a list holding the key.
  return I18nList{std::get<std::string>(std::move(v))};
}

}  // namespace kestrix
