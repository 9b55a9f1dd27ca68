#pragma once
// Helpers of the page tests: an HTML5 parse of a page (gumbo), its rendered DOM and a
// screenshot from headless Chromium, and small video clips made with the installed ffmpeg.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::test {

// One element of a parsed page.
struct PageElement {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::string text;  // the text of everything inside, run together
};

// The parsed tree of a page, flattened to its elements in document order.
class ParsedPage {
 public:
  explicit ParsedPage(const std::string& html);
  const std::vector<PageElement>& elements() const { return elements_; }
  std::vector<PageElement> by_tag(const std::string& tag) const;
  // Elements whose class attribute is exactly `cls`.
  std::vector<PageElement> by_class(const std::string& cls) const;
  // Every attribute name of every element whose name begins with "on".
  std::vector<std::string> event_attributes() const;
  // Rows (tr) inside tbody elements, each as its cells' texts.
  std::vector<std::vector<std::string>> body_rows() const;

 private:
  std::vector<PageElement> elements_;
  std::vector<std::vector<std::string>> body_rows_;
};

// The headless browser, or empty text when none is installed.
std::string chromium_path();
// The DOM after the page at `html_path` loaded (`--dump-dom`); throws when the browser fails.
std::string chromium_dump_dom(const std::string& html_path);
// Saves a screenshot of the page into the build's screenshot folder under `png_name`; returns
// its path.
std::string chromium_screenshot(const std::string& html_path, const std::string& png_name);

// A short test clip of `seconds` at `path` (folders created), made by the installed ffmpeg.
void make_clip(const std::string& path, double seconds);

}  // namespace kestrix::test
