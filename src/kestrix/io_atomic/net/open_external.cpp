/*
 * Hands a file or folder to the desktop for opening, after turning away files that would run
 * instead of being shown. The path is cleaned, made absolute and looked up on disk; a folder then
 * goes straight to the opener, while anything else must pass the extension list and the test of
 * its execute bits. The opener comes from a process-wide pointer that a scoped object can replace,
 * with the desktop's own as the fallback.
 */
#include "kestrix/io_atomic/net/open_external.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <exception>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

// Entries are lower case with their leading dot, the form shell_launch_extension returns.
const ExtSet BLOCKED_SHELL_LAUNCH_EXTS = {
    // Windows programs, installers, scripts, shortcuts, registry and setup files, help files,
    // disk images, macro documents and web pages.
    ".appref-ms", ".bat", ".chm", ".cmd", ".com", ".cpl", ".docm", ".exe", ".hta", ".htm", ".html", ".img",
    ".inf", ".iso", ".jar", ".js", ".jse", ".library-ms", ".lnk", ".msc", ".msi", ".msix", ".pif", ".pptm",
    ".ps1", ".psm1", ".py", ".pyw", ".reg", ".scf", ".scr", ".search-ms", ".svg", ".url", ".vbe", ".vbs",
    ".vhd", ".vhdx", ".wsf", ".wsh", ".xlsm",
    // Linux launchers, shell and other scripts, self-running and package formats.
    ".appimage", ".bash", ".bin", ".csh", ".deb", ".desktop", ".elf", ".fish", ".flatpak", ".flatpakref",
    ".flatpakrepo", ".jnlp", ".ksh", ".php", ".pl", ".rb", ".rpm", ".run", ".sh", ".snap", ".zsh"};

namespace {

// Null means that no replacement is set. Only the pointer is atomic, so a replacement object must
// outlive every call that may still use it.
std::atomic<ExternalOpener*> g_opener{nullptr};

// Built at the first use and kept; C++ makes concurrent first callers wait for that construction.
ExternalOpener& desktop_opener() {
  static const std::unique_ptr<ExternalOpener> opener = make_xdg_opener();
  return *opener;
}

bool is_media_extension(const std::string& ext) {
  return IMAGE_EXTS.count(ext) != 0 || VIDEO_EXTS.count(ext) != 0 || AUDIO_EXTS.count(ext) != 0;
}

void write_blocked(std::string_view type, std::string_view name) {
  std::string line = "[OPEN MEDIA BLOCKED] Refused shell-launch of executable/shortcut type '";
  line.append(type).append("': ").append(name);
  write_stderr_line(line);
}

}  // namespace

ExternalOpener& external_opener() {
  ExternalOpener* o = g_opener.load();
  return o != nullptr ? *o : desktop_opener();
}

// Remembers whatever was set before, so scopes can nest. They must end in reverse order, or an
// older pointer is put back too early.
ScopedExternalOpener::ScopedExternalOpener(ExternalOpener& opener) : previous_(g_opener.exchange(&opener)) {}

ScopedExternalOpener::~ScopedExternalOpener() { g_opener.store(previous_); }

// Trailing dots and spaces are ignored so that they cannot hide the type: "setup.EXE. ." gives
// ".exe". Only the last extension counts, and a name without a dot gives "".
std::string shell_launch_extension(std::string_view name) {
  std::string_view norm = name;
  while (!norm.empty() && (norm.back() == ' ' || norm.back() == '.')) norm.remove_suffix(1);
  const std::size_t dot = norm.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(norm.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

void open_external_media(std::string_view filepath) { open_external_media(filepath, external_opener()); }

void open_external_media(std::string_view filepath, ExternalOpener& opener) {
  std::string clean_p;
  try {
    const std::string plain = clean_display_path(filepath);
    if (plain.empty()) return;
    clean_p = full_path(plain, NATIVE_PATH_STYLE, process_current_dirs());
  } catch (const std::exception&) {
    return;  // a relative path with no current folder to resolve it against names nothing
  }
  const std::string w_p = win_extended_path(clean_p);
  const std::string name(path_file_name(path_without_trailing_slashes(clean_p)));

  struct stat st {};
  if (::stat(w_p.c_str(), &st) != 0) return;
  // Folders skip both tests: their execute bits only mean that they may be entered, and a folder
  // named "x.run" starts nothing.
  if (!S_ISDIR(st.st_mode)) {
    const std::string ext = shell_launch_extension(name);
    if (BLOCKED_SHELL_LAUNCH_EXTS.count(ext) != 0) {
      write_blocked(ext, name);
      return;
    }
    // The desktop runs an executable file instead of opening it; photos, videos and audio files
    // are let through because some file systems mark every file executable.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && !is_media_extension(ext)) {
      write_blocked("executable", name);
      return;
    }
  }
  try {
    // Whatever the opener throws ends as a diagnostic line, so the caller gets no sign of a failed
    // launch.
    opener.open(clean_p);
  } catch (const OSError& e) {
    write_diagnostic("[OPEN MEDIA I/O ERROR]", "Cannot launch", name, e.what());
  } catch (const std::exception& e) {
    write_diagnostic("[OPEN MEDIA ERROR]", "Unexpected failure launching", name, e.what());
  } catch (...) {
    write_diagnostic("[OPEN MEDIA ERROR]", "Unexpected failure launching", name, "unknown error");
  }
}

}  // namespace kestrix
