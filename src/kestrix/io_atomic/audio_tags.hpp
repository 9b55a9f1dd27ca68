#pragma once
// Writing an artist and a title into the tag block of an audio file without ever leaving it half
// written: the edit is made on a copy beside the file, checked, and put in the file's place with
// one atomic rename.

#include <functional>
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
// permission bits. A tag block already in the file that is not well formed is never rewritten,
// nor an MP4 file whose chunk offset tables ("stco", "co64") claim more entries than their atoms
// hold or whose fragment headers lack the room of their base offset: the save rewrites those
// tables entry by entry and would write far past them. Such an MP4 file is refused before any
// staging copy is made.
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

}  // namespace kestrix
