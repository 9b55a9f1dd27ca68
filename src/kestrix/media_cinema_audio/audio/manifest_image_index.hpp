#pragma once
// The images that earlier runs transferred, by the folder they came from: how the album cover
// and poster steps find a picture that a run of another profile already took out of a source
// folder. Only lines this computer wrote count (the journal reader), and only lines that name the
// bytes they put in place: a picture is taken back only while it still holds them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// One image an earlier run put in the library.
struct PastImage {
  std::string stem;    // the lower-cased stem of its source file name
  std::string stored;  // where the run put it, in display form
  std::int64_t size = 0;
  std::string sha256;  // the bytes the run's line named for it
  bool operator==(const PastImage&) const = default;
};

// Folder key -> the images that came from that folder, newest manifest first and lines in file
// order within a manifest.
using ManifestImageIndex = std::map<std::string, std::vector<PastImage>>;

// The key of a folder in a ManifestImageIndex: the folder in display form, made absolute and
// lexically normal, letter case kept (folders that differ only in case are different folders
// here). The builder of the index and every lookup use this one function, so both sides agree.
// Throws InvalidArgumentError when a relative folder cannot be resolved (no current folder).
std::string manifest_image_folder_key(std::string_view folder);

enum class PastImageState {
  holds,   // a regular file holding exactly the bytes its line named
  gone,    // nothing stands there
  differs, // something else stands there, or it cannot be read (`why` says what)
};

// Opens `path` once, without following a link, and checks from that descriptor that it holds the
// bytes `image` names (its size and SHA-256).
PastImageState check_past_image(const PastImage& image, const std::string& path, std::string* why);

// Whether the image an earlier run put at `image.stored` may be taken back: true while it holds
// the bytes its line named. A file that differs gets a line under `warning_tag` saying it is not
// taken back and why; a file that is gone passes silently.
bool past_image_may_be_taken_back(const PastImage& image, std::string_view warning_tag);

}  // namespace kestrix
