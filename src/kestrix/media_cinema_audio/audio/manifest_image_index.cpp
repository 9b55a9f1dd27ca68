/*
 * Gives folders a comparable key and checks whether an image placed by an earlier run still holds
 * its recorded bytes. The take-back test turns that check into a yes or no and reports only files
 * that differ.
 */
#include "kestrix/media_cinema_audio/audio/manifest_image_index.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

std::string manifest_image_folder_key(std::string_view folder) {
  const std::string display = clean_display_path(folder);
  return path_comparison_key(full_path(display, NATIVE_PATH_STYLE, process_current_dirs()), NATIVE_PATH_STYLE);
}

PastImageState check_past_image(const PastImage& image, const std::string& path, std::string* why) {
  // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOFOLLOW makes a final link fail
  // with ELOOP.
  const int fd =
      file_system_ops().open(win_extended_path(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    // Failures come back as negated errno values. ENOTDIR means that a parent is no folder, so
    // nothing can stand at the path.
    if (-fd == ENOENT || -fd == ENOTDIR) return PastImageState::gone;
    if (why) *why = -fd == ELOOP ? std::string("it is a link") : std::string(std::strerror(-fd));
    return PastImageState::differs;
  }
  // Closes the descriptor once the check is done.
  const platform::UniqueFd file(fd);
  return check_open_file_bytes(file.get(), image.size, image.sha256, why) == BytesCheck::match ? PastImageState::holds
                                                                                               : PastImageState::differs;
}

bool past_image_may_be_taken_back(const PastImage& image, std::string_view warning_tag) {
  std::string why;
  switch (check_past_image(image, image.stored, &why)) {
    case PastImageState::gone: return false;
    case PastImageState::differs:
      write_stderr_line(std::string(warning_tag) + " '" + image.stored +
                        "' is not taken back: it is not the file its run journalled (" + why + ")");
      return false;
    case PastImageState::holds: break;
  }
  return true;
}

}  // namespace kestrix
