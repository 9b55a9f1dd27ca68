#pragma once
// The audio library's engine: the artist a track is filed under and the disc and track prefix of
// its name, the audiobook test, and the files an album or book folder receives beside its tracks
// (booklets, a cover picture, the OPF metadata sidecar). A class of static operations without
// state; every operation may run on any worker thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestrix/media_cinema_audio/audio/audio_library_host.hpp"
#include "kestrix/media_cinema_audio/audio/manifest_image_index.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

namespace kestrix {

class AudioArtworkAndBookEngine {
 public:
  AudioArtworkAndBookEngine() = delete;

  using NameSet = std::set<std::string, std::less<>>;

  // Lower-case file stems that mark a cover picture: album, book, capa, cover, folder, front.
  static const NameSet COVER_NAMES;
  // Lower-case album-artist values that mark a compilation.
  static const NameSet COMPILATION_TOKENS;

  // The artist folder of a track: "Various Artists" for a compilation's album artist; the album
  // artist when the album is known and the track artist differs from it (ignoring case); else
  // the track artist, the album artist or "Unknown Artist", in that order. Never empty.
  static std::string resolve_effective_artist(const AudioProbeInfo& ainfo);

  // The prefix of a track's file name: "D<disc>T<track> - ", "D<disc> - ", "<track> - " or empty.
  // The disc has at least two digits; a numeric track is padded to two, another track text is
  // cleaned as a name.
  static std::string format_disc_track_prefix(const AudioProbeInfo& ainfo);

  // True when the file belongs to an audiobook: an .m4b file; a genre, path or file-name word of
  // audiobooks; or at least 20 minutes at a known rate of at most 160 kbit/s with a known album.
  static bool is_audiobook_item(const std::string& filepath, const AudioProbeInfo& ainfo);

  // Takes the picture embedded in the audio file out with ffmpeg and stores it at `dst_cover_jpg`
  // through a synced staging file and one rename that never replaces a file. True when the target
  // now holds the picture. The tool's bytes are stored unchanged, and only when they are a picture
  // the image core recognises (at least 512 bytes, at most EMBEDDED_COVER_MAX_BYTES). Ordinary
  // failures give false, some with a "[AUDIO COVER EXTRACT ...]" line on standard error; nothing
  // is left behind.
  static bool _extract_embedded_cover_atomic(const std::string& audio_src_path, const std::string& dst_cover_jpg);

  // Gives the album folder the booklets beside the track's source file and a cover picture: one
  // already in the album folder, else one of the source folder, else one an earlier run took out
  // of the source folder (through `manifest_index`), else the picture embedded in the track. The
  // cover's path, or nullopt when there is none.
  static std::optional<std::string> pair_or_extract_album_cover_and_booklet(
      AudioLibraryHost& app, const std::string& audio_src_path, const std::string& target_album_dir,
      const ManifestImageIndex& manifest_index, bool copy_only, bool dry_run);

  // Writes "metadata.opf" into the book folder unless something exists there already; the
  // sidecar's plain path when it exists after the call, nullopt in a dry run, for an empty folder
  // argument and after a write failure (one "[OPF WRITE I/O WARNING]" line).
  static std::optional<std::string> write_audiobook_opf_atomic(AudioLibraryHost& app,
                                                               const std::string& target_book_dir,
                                                               const AudioProbeInfo& ainfo, bool dry_run = false);
};

// Longest picture taken out of an audio file (64 MiB); ffmpeg's output past it is not read.
inline constexpr std::size_t EMBEDDED_COVER_MAX_BYTES = std::size_t{64} << 20;
// Least number of bytes that counts as an embedded picture.
inline constexpr std::size_t EMBEDDED_COVER_MIN_BYTES = 512;
// Longest booklet paired into an album folder (50 MiB, included).
inline constexpr std::uintmax_t BOOKLET_MAX_BYTES = 52428800;

// The text of the OPF sidecar for a record, exactly as written: UTF-8, CR LF line ends.
std::string audiobook_opf_document(const AudioProbeInfo& ainfo);
// A field text for XML: the characters XML 1.0 does not allow dropped (tab, LF and CR are kept;
// malformed UTF-8 becomes U+FFFD), then & < > " ' escaped, the ampersand first.
std::string opf_escape(std::string_view text);

}  // namespace kestrix
