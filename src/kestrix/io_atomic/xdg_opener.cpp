// PLACEHOLDER until the process launcher is available: replaced before landing.
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/open_external.hpp"

namespace kestrix {
namespace {
class XdgOpener final : public ExternalOpener {
 public:
  void open(const std::string&) override { throw OSError(ENOSYS, "xdg-open"); }
};
}  // namespace
std::unique_ptr<ExternalOpener> make_xdg_opener() { return std::make_unique<XdgOpener>(); }
}  // namespace kestrix
