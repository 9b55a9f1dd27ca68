/*
 * Composes file names within the component limit and recognises names composed that way.
 * collision_candidate splits a path's last component and lets fit_component put it together again
 * around the counter; is_name_or_collision_of runs the same composition to check a name, so the
 * two agree on padding and cutting. Sizes are counted in bytes, not characters, and the disk is
 * not consulted.
 */
#include "kestrix/io_atomic/transfer/name_fit.hpp"

#include <fmt/format.h>

#include <system_error>

#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::transfer {

std::string fit_component(std::string_view stem, std::string_view tail, std::string_view ext) {
  if (stem.size() + tail.size() + ext.size() <= COMPONENT_MAX_BYTES) {
    std::string out(stem);
    out.append(tail).append(ext);
    return out;
  }
  if (tail.size() + ext.size() >= COMPONENT_MAX_BYTES) {
    // Not even one stem byte fits: keep what fits of the tail and the extension.
    std::string rest(tail);
    rest.append(ext);
    return std::string(utf8_prefix(rest, std::string_view::npos, COMPONENT_MAX_BYTES));
  }
  // With "_001" and ".jpg" 247 bytes are left for the stem. The test above keeps this unsigned
  // subtraction from wrapping.
  std::string out(utf8_prefix(stem, std::string_view::npos, COMPONENT_MAX_BYTES - tail.size() - ext.size()));
  out.append(tail).append(ext);
  return out;
}

std::string collision_candidate(std::string_view path, long long counter) {
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = path.substr(start);
  std::string_view ext = name_extension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  std::string out(path.substr(0, start));
  out.append(fit_component(stem, fmt::format("_{:03d}", counter), ext));
  return out;
}

bool is_name_or_collision_of(std::string_view name, std::string_view wanted) {
  if (name == wanted) return true;
  const std::string_view stem = name.substr(0, name.size() - name_extension(name).size());
  const std::size_t mark = stem.rfind('_');
  if (mark == std::string_view::npos) return false;
  const std::string_view digits = stem.substr(mark + 1);
  // Numbers of at least three digits (collision_candidate pads them), without overflow.
  if (digits.size() < 3 || digits.size() > 18) return false;
  long long counter = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    counter = counter * 10 + (c - '0');
  }
  // Cutting a long stem cannot be undone from the name, so the candidate is rebuilt from wanted
  // and compared. This also rejects extra padding: "a_0001.jpg" gives 1, which rebuilds as
  // "a_001.jpg".
  return counter >= 1 && collision_candidate(wanted, counter) == name;
}

std::string os_error_text(int err) {
  return fmt::format("[Errno {}] {}", err, std::generic_category().message(err));
}

}  // namespace kestrix::transfer
