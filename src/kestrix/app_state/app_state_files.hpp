#pragma once
// Writing the files the program keeps between its starts in the per-user folder: the settings
// file, the cache of the similarity clusters waiting for review and the record that the privacy
// terms were accepted. The window builds their text; these write it (each replaced atomically, in
// UTF-8), so that no window writes a file itself.

#include <optional>
#include <string>

namespace kestrix::app_state {

// Writes the settings file `path` with `text`. The file it replaces becomes "<path>.bak" (what
// the load falls back to) only when the load would take it, a JSON object within the settings
// cap, so a damaged or oversized file never takes the place of a sound backup. Throws OSError
// (nothing changed) when the file cannot be written.
void write_settings_file(const std::string& path, const std::string& text);

// Writes the cache of the clusters waiting for review. Throws OSError when it cannot be written.
void write_pending_clusters_file(const std::string& path, const std::string& text);

// Removes the cache of the clusters waiting for review, when there is one. The error's text
// when it is there and cannot be removed; nullopt otherwise.
std::optional<std::string> remove_pending_clusters_file(const std::string& path);

// Records that the terms were accepted: `line` is the whole file. Throws OSError when it cannot
// be written.
void write_terms_acceptance(const std::string& path, const std::string& line);

}  // namespace kestrix::app_state
