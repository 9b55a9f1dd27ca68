#pragma once
// Writing an artist and a title into the tag block of an audio file without ever leaving it half
// written: the edit is made on a copy beside the file, checked, and put in the file's place with
// one atomic rename.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/constants_i18n/media_classes.hpp"

namespace kestrix {

// Extensions the write-back admits (compared with the lower-cased extension). The container
// itself is recognised from the content.
extern const ExtSet AUDIO_TAG_WRITE_EXTS;

// The artist the audio probe reports for a track without one; never written (exact comparison).
inline constexpr std::string_view UNKNOWN_ARTIST_PLACEHOLDER = "Unknown Artist";

// Writes `artist` and `title` (white space trimmed; an empty value, and the artist placeholder,
// are not written) into the file at `filepath`:
//   MPEG audio   ID3v2.4 frames TPE1 / TIT2 in UTF-8 (an ID3v2 tag is added when missing; an ID3v1
//                tag already there is updated, none is added)
//   MP4 audio    items ©ART / ©nam
//   FLAC         Vorbis comment fields ARTIST / TITLE (a comment block is added when missing)
//   Ogg          Vorbis comment fields ARTIST / TITLE (Vorbis, Opus, Speex, FLAC in Ogg)
// Each written field holds exactly the one new value; everything else stays as it was.
//
// The file is copied beside itself, the copy is tagged and checked (it must still read as the
// same audio, with well-formed tags holding the new values), then committed over the file with
// three attempts 0.25 s and 0.5 s apart; the file keeps its access and modification times and
// permission bits. A tag block already in the file that is not well formed is never rewritten.
// Nor is an MP4 file whose offset tables the save would rewrite wrongly: the save moves the media
// data by the size of the new tag block and rewrites, entry by entry, every chunk offset table
// ("stco", "co64") and the fragment headers ("tfhd") of the first fragment, so each such table
// must fit its atom, stand where the library finds it (a chunk offset table in
// "moov/trak/mdia/minf/stbl" of the first "moov", a fragment header in "moof/traf") and not where
// the new block goes in; a later fragment with its own base data offset, a fragment index
// ("mfra"), and an atom on the block's path whose size the save cannot rewrite (one running to
// the end of its parent, a 64-bit header where the block goes in) are refused too. Such an MP4
// file is refused before any staging copy is made. Whatever the file, the edit of the copy may
// grow it by the tag block the library inserts and no more: a save that would write past that
// is stopped before the write.
//
// Returns true only when the tagged copy has replaced the file. Otherwise false, the file byte
// for byte as it was and no staging copy left; with no line for: an unhandled extension, nothing
// worth writing, nothing at the path, content that is no handled container; one line naming the
// file's base name otherwise:
//   "[AUDIO TAG WRITE-BACK I/O WARNING] '<name>': <error>"  for operating-system errors
//   "[AUDIO TAG WRITE-BACK WARNING] '<name>': <error>"      for everything else
bool write_audio_tags_atomic(std::string_view filepath, std::string_view artist, std::string_view title);

// Called once the tagged copy has been checked and before it replaces the file, with the file as
// it still is (`w_file`) and the tagged copy (`w_staging`), both in file-system form: the place
// to journal what the write is about to replace. False gives the write up (the callback says
// why); an exception does too, with the warning line above. Either way the file stays byte for
// byte as it was.
using TagWriteJournal = std::function<bool(const std::string& w_file, const std::string& w_staging)>;

// write_audio_tags_atomic whose commit waits for `before_commit` to return true.
bool write_audio_tags_atomic(std::string_view filepath, std::string_view artist, std::string_view title,
                             const TagWriteJournal& before_commit);

// Why write_audio_tags_atomic refuses the MP4 file at `path` before it copies it (the error text of
// its warning line), or none when its atoms are ones the save rewrites within the file and the
// new tag block; none also for a file that is not MP4.
std::optional<std::string> mp4_tag_write_refusal(const std::string& path);

}  // namespace kestrix
