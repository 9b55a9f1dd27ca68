#include <system_error>
#include <vector>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix {

namespace {

// Hands the path to the desktop's opener: `xdg-open <path>` as an argument vector (never a shell
// line), started detached so that the call returns at once and the viewer outlives nothing of ours.
class XdgOpener final : public ExternalOpener {
 public:
  void open(const std::string& absolute_path) override {
    try {
      platform::spawn({"xdg-open", absolute_path}, spawn_options_for_flags(DETACHED_PROCESS_FLAG));
    } catch (const std::system_error& e) {
      throw OSError(e.code(), "Cannot start xdg-open");
    }
  }
  void open_url(const std::string& https_url) override {
    const std::string url = validate_open_address(https_url);
    try {
      // The address is one argument: no shell ever reads it.
      platform::spawn({"xdg-open", url}, spawn_options_for_flags(DETACHED_PROCESS_FLAG));
    } catch (const std::system_error& e) {
      throw OSError(e.code(), "Cannot start xdg-open");
    }
  }
};

}  // namespace

std::string validate_open_address(std::string_view url) {
  static constexpr std::string_view FILE_PREFIX = "file:///";
  if (url.substr(0, FILE_PREFIX.size()) != FILE_PREFIX) return validate_https_url(url);
  static constexpr std::string_view URI_PUNCT = "-._~:/?#[]@!$&()*+,;=%";
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && URI_PUNCT.find(ch) == std::string_view::npos) {
      throw InvalidArgumentError("Refusing a file address with characters outside a URI");
    }
  }
  return std::string(url);
}

void ExternalOpener::open_url(const std::string& https_url) {
  (void)validate_open_address(https_url);
  throw OSError("This opener cannot open web addresses");
}

std::unique_ptr<ExternalOpener> make_xdg_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace kestrix
