/*
 * Drives the music pass against a host that moves real files but lets a test script its answers.
 * MusicRun hands its settings to process_phase1_music, which calls back into FakeMusicHost for
 * probes, scores, prompts and transfers. Those transfers run through the host's own
 * QuietTransferHost, so log lines and manifest entries from the transfer code end up there rather
 * than on FakeMusicHost. Hooks, fake records and the manifest path have to be set before the run;
 * afterwards a test reads the recorded calls, and the catalog through catalog_rows or row_for.
 */
#pragma once
// A recording host for the music pass: real verified transfers into a temporary tree (with a
// seam that fails chosen transfers), fake probe records and quality scores per file where a test
// gives them, a scripted deferred-folder answer, and the shared fake run controls (every log line,
// progress call, live diagnostic and skipped-items row kept for inspection).

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/ingest/cinema_audio_ingest/music_ingest.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "support/fake_run_controls.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// Appends one line to the manifest file at `path` as a run does ("" keeps no file): before its
// first line, the run's record of the folders it reads (here the folder above the manifest's,
// which holds the test's sources and library) beside it.
inline void append_manifest_file(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  // Checked by the record's existence, not by counting lines, so the record is written once per
  // manifest and before any line that depends on it. For a manifest at /t/logs/m.jsonl the
  // recorded folder is /t.
  if (!std::filesystem::exists(source_record_path(path))) {
    const std::filesystem::path manifest(path);
    write_source_record(source_record_path(path), manifest.filename().string(),
                        describe_source_folders({manifest.parent_path().parent_path().string()}));
  }
  run_journal::append_manifest_line(path, std::nullopt, line);
}

// Stands in for the run during a transfer: fixed settings, and everything reported to it kept in
// memory in call order.
class QuietTransferHost final : public transfer::TransferHost {
 public:
  void log(const std::string& text) override { logs.push_back(text); }
  // The dry-run flag is not looked at: an entry is recorded the same way whether or not the run is
  // dry, and also goes to the file once manifest_path is set.
  void manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                      std::optional<bool>) override {
    manifest.push_back(src + " -> " + dst + " : " + action);
    append_manifest_file(manifest_path, run_journal::manifest_entry_line(run_journal::manifest_time_now(), src, dst, action));
  }
  // Goes through manifest_entry one by one, so a batch leaves the same records as single calls, in
  // the batch's order.
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    for (const transfer::JournalEntry& e : entries) manifest_entry(e.original_src, e.final_dst, e.action, dry_run);
  }
  // The journal's contract; this host records the lines itself.
  run_journal::RunJournal& journal() override { return journal_; }
  // A real manifest file the transfers journal into ("" for none).
  std::string manifest_path;
  void skipped_item(const std::string&, const std::string&, const std::string& reason, const std::string& path,
                    const std::string&, std::optional<bool>) override {
    skipped.push_back(reason + ":" + path);
  }
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "music"; }
  // Returns the key itself, so logged text holds translation keys and does not depend on the
  // language.
  std::string translate(std::string_view key) const override { return std::string(key); }
  std::vector<std::string> logs, manifest, skipped;

 private:
  std::mutex lock_;
  run_journal::RunJournal journal_;
};

// One requested transfer. When fail_transfer refuses it, ok stays false and actual stays empty;
// otherwise both come from the real transfer's result.
struct TransferCall {
  std::string src, dst;
  bool copy_only = false;
  std::string known_sha256;
  bool dry_run = false;
  bool ok = false;
  std::string actual;
};

// One object plays both host roles, so transfers asked for by the audio library code and by the
// pass itself share the same list and the same failure hook.
class FakeMusicHost : public MusicIngestHost, public AudioLibraryHost, public FakeRunControls {
 public:
  // Size is tested before the extension: 1023 bytes is "corrupt" whatever the name, 1024 bytes
  // without an extension is "other", and with one it is "audio".
  std::string classify_ext_for_live_diag(const std::string&, const std::string& ext_low, std::int64_t size) override {
    return size < 1024 ? "corrupt" : (ext_low.empty() ? "other" : "audio");
  }
  std::set<std::string> prompt_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>& list,
                                                           const std::string& lang) override {
    // The call is counted and its arguments kept before the hook runs, so they are recorded even
    // if on_prompt throws. Without a hook the answer is an empty set.
    ++prompts;
    prompt_lang = lang;
    prompt_rows = list.size();
    if (on_prompt) return on_prompt(list);
    return {};
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    TransferCall call{src, dst, copy_only, known_sha256, dry_run, false, ""};
    // Refuses before the real transfer starts, so the source stays where it is and nothing appears
    // at the destination, yet the attempt is still listed.
    if (fail_transfer && fail_transfer(src, dst)) {
      transfers.push_back(call);
      return {false, ""};
    }
    // The namespace must be spelled out: inside this class the bare name finds the member
    // functions and hides the free one.
    auto r = transfer::safe_transfer_file(thost, src, dst, copy_only, known_sha256, dry_run, profile);
    call.ok = r.first;
    call.actual = r.second;
    transfers.push_back(call);
    return r;
  }
  MediaDateTime extract_date_robust(const std::string& filepath) override {
    if (fixed_date) return *fixed_date;
    return transfer::_extract_date_robust(filepath, nullptr);
  }
  AudioLibraryHost& audio_library_host() override { return *this; }
  // The order lets a test look at or interrupt each side of the write: before_tag_line runs even
  // when the line is then refused, while after_tag_line runs only once the line has been recorded.
  bool journal_tag_write(const std::string& final_dst, const ReplacedBytes& record) override {
    if (before_tag_line) before_tag_line(final_dst);
    if (!tag_lines_durable) return false;
    tag_lines.push_back(final_dst);
    // Source and destination are the same path because the tags are edited in place; the line
    // carries the edited size and hash along with the replaced bytes.
    append_manifest_file(thost.manifest_path,
                         run_journal::manifest_entry_line(run_journal::manifest_time_now(), final_dst, final_dst,
                                                          TAG_WRITE_ACTION, static_cast<std::int64_t>(record.edited_size),
                                                          record.edited_sha256, REPLACED_BYTES_KEY,
                                                          replaced_bytes_json(record)));
    if (after_tag_line) after_tag_line(final_dst);
    return true;
  }
  // Forwards to the full overload with no known hash, so these calls show an empty known_sha256 in
  // transfers and obey fail_transfer too.
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    return safe_transfer_file(src, dst, copy_only, "", dry_run, "music");
  }
  void _log_manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                           std::optional<bool>) override {
    sidecar_manifest.push_back(src + " -> " + dst + " : " + action);
  }
  // Only notes the request and probes nothing; the mutex guards the list against probe_audio
  // reading it at the same time.
  void prefetch_audio_probe(const std::string& filepath) override {
    std::lock_guard guard(prefetch_mutex);
    prefetched.push_back(filepath);
  }
  AudioProbeInfo probe_audio(const std::string& filepath) override {
    ++probes[filepath];
    {
      // The inner block releases the lock before any real probe below. A path prefetched twice
      // adds two to the count for each probe.
      std::lock_guard guard(prefetch_mutex);
      for (const auto& p : prefetched)
        if (p == filepath) ++probes_after_prefetch;
    }
    auto it = fake_probe.find(filepath);
    if (it != fake_probe.end()) return it->second;
    // The qualified call reaches the base implementation; an unqualified one would call this
    // override again without end.
    return MusicIngestHost::probe_audio(filepath);
  }
  double quality_score(const std::string& filepath) override {
    auto it = fake_score.find(filepath);
    if (it != fake_score.end()) return it->second;
    return MusicIngestHost::quality_score(filepath);
  }
  ManifestImageIndex build_past_image_manifest_index() override {
    ++index_builds;
    return {};
  }

  QuietTransferHost thost;
  std::vector<TransferCall> transfers;
  std::map<std::string, AudioProbeInfo> fake_probe;
  std::map<std::string, double> fake_score;
  std::map<std::string, int> probes;
  std::mutex prefetch_mutex;
  std::vector<std::string> prefetched;  // in the order the early probes ran
  int probes_after_prefetch = 0;
  std::function<bool(const std::string&, const std::string&)> fail_transfer;
  std::function<std::set<std::string>(const std::vector<DeferredExecutableFolder>&)> on_prompt;
  std::optional<MediaDateTime> fixed_date;
  int prompts = 0, index_builds = 0;
  std::size_t prompt_rows = 0;
  std::string prompt_lang;
  std::vector<std::string> sidecar_manifest;
  // Tag writes journalled (library paths), whether the journal takes them, and hooks around the line.
  std::vector<std::string> tag_lines;
  // Set to false to make journal_tag_write report failure with nothing recorded.
  bool tag_lines_durable = true;
  std::function<void(const std::string&)> before_tag_line, after_tag_line;
};

struct CatalogRow {
  std::string file_path;
  std::int64_t file_size = 0;
  std::string sha256, media_type, capture_date, location, final_dst, status;
};

inline std::vector<CatalogRow> catalog_rows(SQLiteCatalogEngine& db) {
  // Rows still waiting in the engine are written first, otherwise the query could miss the latest
  // ones.
  db.flush_pending();
  std::vector<CatalogRow> out;
  auto held = db.locked_connection();
  SQLite::Statement q(*held.conn(),
                      "SELECT file_path, file_size, sha256, media_type, capture_date, location, final_dst, status "
                      "FROM catalog ORDER BY id");
  while (q.executeStep()) {
    // Filled by position, so the column order in the SELECT and the field order in CatalogRow must
    // change together.
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getString(),
                   q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                   q.getColumn(6).getString(), q.getColumn(7).getString()});
  }
  return out;
}

// Returns the first row by id whose path matches exactly, or nullopt. The path is the row's
// file_path, not final_dst: once a library copy has been replaced, its row is found under its
// former library path and no longer under its source.
inline std::optional<CatalogRow> row_for(SQLiteCatalogEngine& db, const std::string& file_path) {
  for (auto& r : catalog_rows(db)) {
    if (r.file_path == file_path) return r;
  }
  return std::nullopt;
}

// A file of `size` bytes (distinct content per `seed`).
inline std::string make_blob(const std::filesystem::path& p, std::size_t size, int seed = 0) {
  std::filesystem::create_directories(p.parent_path());
  std::string bytes(size, '\0');
  // Adding i / 251 stops the bytes repeating every 256: at seed 0, byte 0 is 0 and byte 256 is 1.
  // Seed 1 starts with 239. Only the seed modulo 256 counts, so seeds 1 and 257 give equal
  // content, as do all seeds at size 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + std::size_t(seed) * 7919 + i / 251) & 0xff);
  write_file(p, bytes);
  return p.string();
}

inline std::vector<std::string> files_of(const std::string& f) { return {f}; }

// A probe record of a healthy tagged track.
inline AudioProbeInfo tagged(const std::string& artist, const std::string& title, double duration = 200.0,
                             const std::string& album = "Album") {
  AudioProbeInfo ai;
  ai.artist = artist;
  ai.title = title;
  ai.album = album;
  // A separate copy: a test that later clears album on the record leaves book filled.
  ai.book = album;
  ai.duration = duration;
  ai.audio_streams = 1;
  ai.bitrate = 320000;
  return ai;
}

// The pass with the common arguments of the tests; `layout` is the library layout.
struct MusicRun {
  // Holds references, so the host and the catalog must outlive this object.
  MusicRun(FakeMusicHost& h, SQLiteCatalogEngine& d, std::string root) : host(h), db(d), dst_root(std::move(root)) {}
  FakeMusicHost& host;
  SQLiteCatalogEngine& db;
  std::string dst_root;
  int layout = 1;
  bool copy_only = false;
  bool dry_run = false;
  std::map<std::string, std::string> already;
  std::vector<DeferredExecutableFolder> deferred;
  std::string lang = "English";

  std::string collection() const { return dst_root + "/Coll"; }
  std::string dups() const { return dst_root + "/Coll/Exact_Duplicates"; }
  // Fields are read at call time, so set them before calling. Calling again reuses the same host
  // and catalog, with the records and rows of the earlier call still there.
  MusicPassResult operator()(const std::vector<std::string>& collected) {
    return process_phase1_music(host, db, lang, collected, deferred, dst_root, collection(), dups(), copy_only,
                                dry_run, "music", layout, already);
  }
};

}  // namespace kestrix::test
