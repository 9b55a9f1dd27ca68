/*
 * Reads HTML pages and produces their browser renderings for the page tests. ParsedPage walks the
 * gumbo tree once in its constructor and keeps copies of elements and table rows, so its queries
 * only scan those copies. The Chromium helpers share one launcher, which starts the browser with a
 * temporary profile and throws if the run does not succeed. Clips are made in a similar way
 * through an ffmpeg child process with its own time limit.
 */
#include "page_test_util.hpp"

#include <gumbo.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "kestrix/platform/spawn.hpp"
#include "support/screenshot_dir.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace {

// Recurses through child elements and joins their text without separators, so two cells holding a
// and b give "ab". Comments and other node kinds add nothing.
std::string node_text(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA)
    return node->v.text.text;
  if (node->type != GUMBO_NODE_ELEMENT) return "";
  std::string out;
  const GumboVector& kids = node->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) out += node_text(static_cast<const GumboNode*>(kids.data[i]));
  return out;
}

std::string tag_name(const GumboNode* node) {
  const GumboElement& el = node->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  // gumbo has no name of its own for an unknown tag; the original text still holds the brackets
  // and attributes, and the call narrows this local copy to the bare name.
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string(piece.data, piece.length);
}

std::string run_browser(std::vector<std::string> extra, const std::string& html_path) {
  const std::string browser = chromium_path();
  if (browser.empty()) throw std::runtime_error("no chromium installed");
  // The profile folder must outlive the browser run, so it is held here until the function
  // returns.
  TempDir profile;
  std::vector<std::string> argv = {browser,         "--headless",         "--no-sandbox",
                                   "--disable-gpu", "--no-first-run",     "--disable-extensions",
                                   "--user-data-dir=" + profile.str()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // A file URL needs an absolute path, whatever the caller passed in.
  argv.push_back("file://" + std::filesystem::absolute(html_path).string());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  const platform::RunResult r = platform::run(argv, options);
  if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("chromium failed: " + r.err);
  return r.out;
}

}  // namespace

ParsedPage::ParsedPage(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // A std::function captured by reference lets the lambda call itself; in_tbody passes down by
  // value, so it stays true for descendants of a tbody and does not leak to its siblings.
  std::function<void(const GumboNode*, bool)> visit = [&](const GumboNode* node, bool in_tbody) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    PageElement el;
    el.tag = tag_name(node);
    const GumboVector& attrs = node->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      el.attributes[a->name] = a->value;
    }
    el.text = node_text(node);
    // Stored before the children are visited, which is what gives document order.
    elements_.push_back(el);
    if (in_tbody && el.tag == "tr") {
      std::vector<std::string> cells;
      const GumboVector& kids = node->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
        // Only direct children count, so the cells of a nested table do not join the outer row.
        if (kid->type == GUMBO_NODE_ELEMENT && (kid->v.element.tag == GUMBO_TAG_TD || kid->v.element.tag == GUMBO_TAG_TH))
          cells.push_back(node_text(kid));
      }
      body_rows_.push_back(cells);
    }
    const bool tbody = in_tbody || el.tag == "tbody";
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) visit(static_cast<const GumboNode*>(kids.data[i]), tbody);
  };
  visit(output->root, false);
  // Everything kept was copied into std::string, so the tree can be freed here.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
}

std::vector<PageElement> ParsedPage::by_tag(const std::string& tag) const {
  std::vector<PageElement> out;
  for (const auto& e : elements_)
    if (e.tag == tag) out.push_back(e);
  return out;
}

std::vector<PageElement> ParsedPage::by_class(const std::string& cls) const {
  std::vector<PageElement> out;
  for (const auto& e : elements_) {
    auto it = e.attributes.find("class");
    if (it != e.attributes.end() && it->second == cls) out.push_back(e);
  }
  return out;
}

std::vector<std::string> ParsedPage::event_attributes() const {
  std::vector<std::string> out;
  // The attribute map sorts its keys, so the names of one element come out alphabetically.
  for (const auto& e : elements_)
    for (const auto& [name, value] : e.attributes)
      if (name.rfind("on", 0) == 0) out.push_back(e.tag + "@" + name);
  return out;
}

std::vector<std::vector<std::string>> ParsedPage::body_rows() const { return body_rows_; }

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

std::string chromium_dump_dom(const std::string& html_path) { return run_browser({"--dump-dom"}, html_path); }

std::string chromium_screenshot(const std::string& html_path, const std::string& png_name) {
  std::filesystem::create_directories(screenshot_dir());
  const std::string png = screenshot_dir() + "/" + png_name;
  // An older picture is removed first, so the existence check below proves that this run wrote
  // one.
  std::filesystem::remove(png);
  run_browser({"--hide-scrollbars", "--window-size=1400,1000", "--screenshot=" + png}, html_path);
  if (!std::filesystem::exists(png)) throw std::runtime_error("no screenshot written at " + png);
  return png;
}

void make_clip(const std::string& path, double seconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=5", "-t", std::to_string(seconds), "-c:v", "mpeg4",
                                   "-pix_fmt", "yuv420p", path};
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const platform::RunResult r = platform::run(argv, options);
  if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

}  // namespace kestrix::test
