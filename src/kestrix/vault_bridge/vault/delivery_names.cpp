#include "kestrix/vault_bridge/vault/delivery_names.hpp"

#include <fmt/format.h>

#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix::vault {

namespace {

bool is_leaf_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::string _build_unambiguous_flat_enc_name(long long idx, std::optional<std::string_view> rel_path) {
  std::string norm(rel_path.value_or(std::string_view()));
  for (char& c : norm) {
    if (c == '\\') c = '/';
  }
  norm.erase(0, norm.find_first_not_of('/') == std::string::npos ? norm.size() : norm.find_first_not_of('/'));
  if (norm.starts_with(CONTROL_FILE_PREFIX) && norm.find('/') == std::string::npos) return norm + ".enc";

  std::string_view leaf(norm);
  if (const std::size_t slash = leaf.rfind('/'); slash != std::string_view::npos) {
    leaf.remove_prefix(slash + 1);
  } else if (leaf.size() >= 2 && leaf[1] == ':') {
    leaf.remove_prefix(2);  // a drive designator is no part of the leaf
  }

  // The class works on UTF-8 bytes: a run of non-ASCII characters is a run of bytes outside it,
  // so both collapse to the same single "_".
  std::string safe;
  bool in_run = false;
  for (const char ch : leaf) {
    if (is_leaf_char(static_cast<unsigned char>(ch))) {
      safe.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      safe.push_back('_');
      in_run = true;
    }
  }
  const std::size_t first = safe.find_first_not_of("._");
  if (first == std::string::npos) {
    safe.clear();
  } else {
    safe = safe.substr(first, safe.find_last_not_of("._") - first + 1);
  }
  if (safe.empty()) safe = "item";
  if (safe.size() > PACKAGE_LEAF_MAX_CHARS) safe.resize(PACKAGE_LEAF_MAX_CHARS);
  return fmt::format("pkg_{:06d}_{}.enc", idx, safe);
}

void _set_windows_hidden_attr(std::string_view path) {
  if (path.empty()) return;
  get_app_logger()->debug(fmt::format("Windows hidden attribute fallback: {}",
                                      "this system has no hidden file attribute; nothing was changed"));
}

}  // namespace kestrix::vault
