#pragma once
// Opening a file or folder with the program the desktop associates with it (a photo in the image
// viewer, a folder in the file manager), after refusing every type that could run code or send
// the desktop elsewhere: programs, installers, scripts, launchers, shortcuts, disk images, macro
// documents and web pages.

#include <memory>
#include <string>
#include <string_view>

#include "kestrix/constants_i18n/media_classes.hpp"

namespace kestrix {

// Extensions never handed to the desktop (lower case, leading dot): the Windows launch types and
// the Linux launchers, scripts and packages.
extern const ExtSet BLOCKED_SHELL_LAUNCH_EXTS;

// What performs the open. Implementations return as soon as the desktop has taken the request,
// without waiting for the launched program.
class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // `absolute_path` is the plain absolute path of an existing file or folder. Throws OSError when
  // the open cannot be started; any other exception counts as an unexpected failure.
  virtual void open(const std::string& absolute_path) = 0;
  // Opens an address in the desktop's browser: a web address that passes validate_https_url, or
  // the file address of a local page that passes validate_open_address (InvalidArgumentError
  // otherwise); the default refuses with OSError (an opener without a browser).
  virtual void open_url(const std::string& https_url);
};

// The address as open_url hands it over: an https address through validate_https_url, or a local
// file address "file:///..." made only of URI characters (percent-encoded path, optional query,
// no space, control or quote character). Throws InvalidArgumentError for anything else.
std::string validate_open_address(std::string_view url);

// The desktop's opener: `xdg-open <path>` started detached by argument vector (no shell).
std::unique_ptr<ExternalOpener> make_xdg_opener();

// The opener in effect: the desktop's unless a test installed another.
ExternalOpener& external_opener();

// Test seam: installs `opener` as the opener in effect while the object lives.
class ScopedExternalOpener {
 public:
  explicit ScopedExternalOpener(ExternalOpener& opener);
  ~ScopedExternalOpener();
  ScopedExternalOpener(const ScopedExternalOpener&) = delete;
  ScopedExternalOpener& operator=(const ScopedExternalOpener&) = delete;

 private:
  ExternalOpener* previous_;
};

// The extension after the opener's own rule: the last component with trailing spaces and dots
// removed, from its last dot on, lower-cased ("" without a dot; ".lnk" for a name ".lnk").
std::string shell_launch_extension(std::string_view name);

// Opens `filepath` (plain or long-path form, absolute or relative to the current folder) with its
// associated program. Nothing at the path: returns quietly. A folder is always opened. A file is
// refused, with one "[OPEN MEDIA BLOCKED]" line on standard error, when its extension is in
// BLOCKED_SHELL_LAUNCH_EXTS, or when it is executable (any execute bit) and not a photo, video
// or audio file by extension (file systems such as NTFS or exFAT mark every file executable).
// A failing open writes "[OPEN MEDIA I/O ERROR]" or "[OPEN MEDIA ERROR]". Never raises.
void open_external_media(std::string_view filepath);
// The same with an explicit opener.
void open_external_media(std::string_view filepath, ExternalOpener& opener);

}  // namespace kestrix
