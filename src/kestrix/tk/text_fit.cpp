#include "kestrix/tk/text_fit.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrix::tk {

int text_width_px(Interp& tk, const Obj& font, const std::string& text) {
  return static_cast<int>(tk.call({"font", "measure", font, "-displayof", ".", text}).as_int());
}

std::string fit_text_to_width(Interp& tk, const Obj& font, const std::string& text, int max_px) {
  if (text_width_px(tk, font, text) <= max_px) return text;
  // The byte offsets where a code point starts: a cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // The most code points m (fewer than all) whose start and "..." fit, found by halving: the
  // width grows with the length.
  auto prefix = [&](std::size_t m) {
    return text.substr(0, m < starts.size() ? starts[m] : text.size());
  };
  std::size_t lo = 0;
  std::size_t hi = starts.empty() ? 0 : starts.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (text_width_px(tk, font, prefix(mid) + "...") <= max_px) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::string out = prefix(lo);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "...";
}

void wrap_to_container(Interp& tk, const std::string& label, const std::string& container, int reserve_px,
                       int min_px, int max_px) {
  auto name = std::make_shared<std::string>();
  *name = tk.create_command([&tk, name, label, container, reserve_px, min_px, max_px](const Args& a) {
    if (a.size() < 3) return std::string();
    if (a[1] == "destroy") {
      // A command cannot remove itself while it runs: it goes once the event is handled.
      if (a[2] == container) tk.after_idle([&tk, cmd = *name] { tk.delete_command(cmd); });
      return std::string();
    }
    const int width = std::stoi(a[2]);
    if (width > 1 && tk.eval("winfo", "exists", label) == "1") {
      int wrap = std::max(min_px, width - reserve_px);
      if (max_px > 0) wrap = std::min(wrap, max_px);
      tk(label, "configure", "-wraplength", wrap);
    }
    return std::string();
  });
  tk("bind", container, "<Configure>", "+" + *name + " width %w");
  tk("bind", container, "<Destroy>", "+" + *name + " destroy %W");
}

}  // namespace kestrix::tk
