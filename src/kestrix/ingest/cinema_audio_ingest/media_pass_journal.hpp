#pragma once
// The manifest lines of the media passes' engines (the audio library's covers, booklets and OPFs,
// the cinema sidecars, the downloaded subtitles), written to the run journal their host hands
// over. A pass host derives from MediaPassJournal with the engine hosts it answers for (the music
// pass's from MusicPassJournal): the lines are written here, on the engine side, and the host only
// gives the journal.

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/ingest/cinema_audio_ingest/music_ingest_host.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/media_cinema_audio/audio/audio_library_host.hpp"

namespace kestrix {

template <class... EngineHosts>
class MediaPassJournal;

// Writes one line of a media pass through a run journal; only MediaPassJournal reaches it.
class MediaPassManifest {
 private:
  template <class... EngineHosts>
  friend class MediaPassJournal;
  static void append(run_journal::RunJournal& journal, const std::string& original_src, const std::string& final_dst,
                     const std::string& action, bool dry_run);
};

template <class... EngineHosts>
class MediaPassJournal : public EngineHosts... {
 public:
  // One line of the run manifest (nothing in a dry run or without a current manifest); a dry
  // run left out is the host's dry-run setting.
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) final {
    MediaPassManifest::append(pass_journal(), original_src, final_dst, action,
                              dry_run.has_value() ? *dry_run : pass_dry_run_setting());
  }

 protected:
  // The run journal of the application.
  virtual run_journal::RunJournal& pass_journal() = 0;
  // The dry-run setting, for a line whose caller leaves it out.
  virtual bool pass_dry_run_setting() = 0;
};

// The music pass's lines: those of the audio library and its tag writes, journalled before they
// are made.
class MusicPassJournal : public MediaPassJournal<MusicIngestHost, AudioLibraryHost> {
 public:
  bool journal_tag_write(const std::string& final_dst, const ReplacedBytes& record) final;
};

}  // namespace kestrix
