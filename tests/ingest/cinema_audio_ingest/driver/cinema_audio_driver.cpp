// A music or movie ingest without a window, in a process of its own, over generated files whose
// probe records come from their names (no media tool runs).
//
//   cinema_audio_driver generate --profile music|movies --dir DIR --count N [--duplicates D]
//                                [--tiny T] [--editions E]
//     music: N songs "Artist k/Album/NN - Song NN.mp3" of distinct bytes; movies: N episodes
//     "Show k/Show.k.S01ENN.mkv". --duplicates adds exact copies of the first D files below
//     "Copies" (the run sets one of each pair aside as a duplicate), --tiny T files of a few bytes
//     below "Tiny" (set aside as empty or damaged), --editions (music) a better edition of each of
//     the first E songs (other bytes, same artist and title) below "Artist k/Deluxe", which the
//     artist-only layout files in place of the first and sets that one aside.
//
//   cinema_audio_driver run --profile music|movies --src DIR --dst DIR --manifest FILE
//                           [--copy] [--resume --resume-manifest FILE] [--delay-ms N]
//                           [--layout N] [--hold-at STEP --hold-after N] [--kill-after-change N]
//     Files DIR into DST/"Kestrix Media" with the catalog DST/catalog/catalog.db; every manifest
//     line goes, synced, to FILE and then to its copy of the same name in DST/"Kestrix History";
//     FILE's folder stands for the per-user log folder. --resume builds the already-processed map
//     from the catalog and the manifest given (as a resumed run does), else from the catalog's
//     files whose destination exists. --delay-ms waits at each file's pause boundary (so a test
//     can kill the process halfway). --layout sets the music layout (default 1, artist / album;
//     3 is artist only, one edition per song). --hold-at STEP with --hold-after N stops the run for good,
//     after creating FILE.held (so a test can kill it there), at STEP: "quarantine" once the
//     line of the N-th move into DST/"Kestrix Quarantine" is durable and before its source is
//     removed; "tag-line" once the line of the N-th tag write is durable and before the tagged
//     copy replaces the song. Songs whose name holds "untagged" have artist and title
//     taken from their name, so the run writes them into the filed copy's tags.
//     --kill-after-change N kills the process with SIGKILL right after the N-th change it makes
//     to the disk through the file-system seam (exit code 0 when the run makes fewer).
//     Prints "filed <files in the library>" at the end.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "movie_fixture.hpp"
#include "music_fixture.hpp"
#include "support/kill_sweep.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;

// Where a run stops for good, so that a test can kill it there.
struct HoldPoint {
  std::string step;  // "quarantine", "tag-line" or "" (none)
  int after = 0;
  std::string held_file;
  int seen = 0;
  // Counts one pass of `at`; at the chosen one, tells the test and waits to be killed.
  void reached(const std::string& at) {
    if (step.empty() || at != step || ++seen != after) return;
    std::ofstream(held_file) << at << "\n";
    for (;;) std::this_thread::sleep_for(std::chrono::minutes(10));
  }
};

// The verified transfer with every line journalled durably, primary first, then the mirror.
class JournalTransferHost final : public transfer::TransferHost {
 public:
  JournalTransferHost(std::string manifest, std::optional<std::string> mirror, std::string profile, HoldPoint& hold,
                      std::string quarantine_root)
      : manifest_(std::move(manifest)), mirror_(std::move(mirror)), profile_(std::move(profile)), hold_(hold),
        quarantine_root_(std::move(quarantine_root) + "/") {
    journal_.set_files(manifest_, mirror_);
  }
  void log(const std::string& text) override {
    if (text.find("✖") != std::string::npos || text.find("⚠️") != std::string::npos) std::cerr << text << "\n";
  }
  run_journal::RunJournal& journal() override { return journal_; }
  void manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                      std::optional<bool> dry_run) override {
    if (dry_run.value_or(false)) return;
    std::lock_guard<std::mutex> l(m_);
    run_journal::JournalAppender(journal_).append_unplaced(src, dst, action, false);
  }
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    if (dry_run.value_or(false) || entries.empty()) return;
    std::lock_guard<std::mutex> l(m_);
    run_journal::JournalAppender(journal_).append_group(entries, false);
    // A move's line comes before its rename: the hold waits for the removal of its source.
    for (const transfer::JournalEntry& e : entries) {
      if (clean_display_path(e.final_dst).rfind(quarantine_root_, 0) == 0) {
        quarantine_sources_.insert(clean_display_path(e.original_src));
      }
    }
  }
  // True once for the source of each move journalled into quarantine, when it is about to go.
  bool takes_quarantine_source(const std::string& path) {
    std::lock_guard<std::mutex> l(m_);
    return quarantine_sources_.erase(clean_display_path(path)) != 0;
  }
  // A tag-write line naming the edited bytes, with the record of the bytes it replaces.
  void tag_line(const std::string& final_dst, const ReplacedBytes& record) {
    {
      std::lock_guard<std::mutex> l(m_);
      run_journal::JournalAppender(journal_).append_tag_write(clean_display_path(final_dst), record);
    }
    hold_.reached("tag-line");
  }
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return profile_; }
  std::string translate(std::string_view key) const override { return std::string(key); }

 private:
  std::string manifest_;
  std::optional<std::string> mirror_;
  std::string profile_;
  HoldPoint& hold_;
  std::string quarantine_root_;
  std::set<std::string> quarantine_sources_;
  std::mutex m_, lock_;
  run_journal::RunJournal journal_;
};

// Every log line worth a look goes to standard error; each pause boundary may wait.
template <class Base>
class DriverHost : public Base {
 public:
  DriverHost(JournalTransferHost& th, int delay_ms) : th_(th), delay_ms_(delay_ms) {}

 protected:
  JournalTransferHost& th_;

 public:
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    return transfer::safe_transfer_file(th_, src, dst, copy_only, known_sha256, dry_run, profile);
  }
  void _log_manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    th_.manifest_entry(src, dst, action, dry_run);
  }
  bool check_pause_or_cancel() override {
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    return false;
  }
  void append_log(const std::string& text) override {
    if (text.find("✖") != std::string::npos || text.find("⚠️") != std::string::npos ||
        text.find("♻️") != std::string::npos || text.find("🧹") != std::string::npos ||
        text.find("📇") != std::string::npos) {
      std::cerr << text << "\n";
    }
  }

 private:
  int delay_ms_;
};

class MusicHost final : public DriverHost<test::FakeMusicHost> {
 public:
  using DriverHost::DriverHost;
  // "NN - Song NN.mp3" below "Artist k/Album": a healthy tagged track; "untagged ..." one whose
  // artist and title come from its folder and name.
  AudioProbeInfo probe_audio(const std::string& filepath) override {
    const fs::path p(filepath);
    const std::string artist = p.parent_path().parent_path().filename().string();
    std::string title = p.stem().string();
    if (title.size() > 5 && title[2] == ' ' && title[3] == '-') title = title.substr(5);
    AudioProbeInfo ai = test::tagged(artist.empty() ? "Unknown" : artist, title, 200.0, "Album");
    ai.track = p.stem().string().substr(0, 2);
    if (p.filename().string().find("untagged") != std::string::npos) ai.inferred_from_filename = true;
    return ai;
  }
  bool journal_tag_write(const std::string& final_dst, const ReplacedBytes& record) override {
    th_.tag_line(final_dst, record);
    return true;
  }
  // A song below a "Deluxe" folder is the better edition.
  double quality_score(const std::string& filepath) override {
    return fs::path(filepath).parent_path().filename() == "Deluxe" ? 90.0 : 50.0;
  }
};

class MovieHost final : public DriverHost<test::FakeMovieHost> {
 public:
  using DriverHost::DriverHost;
  VideoProbeInfo probe_video(const std::string&) override { return test::feature_probe(1500.0); }
};

std::string arg_value(int& i, int argc, char** argv) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string("missing value after ") + argv[i]);
  return argv[++i];
}

int generate_command(int argc, char** argv) {
  std::string profile = "music", dir;
  int count = 40, duplicates = 0, tiny = 0, editions = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--profile") profile = arg_value(i, argc, argv);
    else if (a == "--dir") dir = arg_value(i, argc, argv);
    else if (a == "--count") count = std::stoi(arg_value(i, argc, argv));
    else if (a == "--duplicates") duplicates = std::stoi(arg_value(i, argc, argv));
    else if (a == "--tiny") tiny = std::stoi(arg_value(i, argc, argv));
    else if (a == "--editions") editions = std::stoi(arg_value(i, argc, argv));
    else throw std::invalid_argument("unknown argument " + a);
  }
  if (dir.empty()) throw std::invalid_argument("--dir is required");
  for (int i = 0; i < count; ++i) {
    const int group = i / 10, n = 1 + i % 10;
    const fs::path p = profile == "music"
                           ? fs::path(dir) / fmt::format("Artist {}", group) / "Album" /
                                 fmt::format("{:02d} - Song {:02d}.mp3", n, i)
                           : fs::path(dir) / fmt::format("Show {}", group) /
                                 fmt::format("Show.{}.S01E{:02d}.1080p.WEB-DL.x264.mkv", group, n);
    test::make_blob(p, 20000 + static_cast<std::size_t>(i) * 37, i + 1);
    if (profile == "music" && i < editions) {
      test::make_blob(p.parent_path().parent_path() / "Deluxe" / p.filename(), 21000 + static_cast<std::size_t>(i) * 41,
                      5000 + i);
    }
    if (i < duplicates) {
      const fs::path copy = fs::path(dir) / "Copies" / fs::relative(p, dir);
      fs::create_directories(copy.parent_path());
      fs::copy_file(p, copy);
    }
  }
  for (int i = 0; i < tiny; ++i) {
    const fs::path p = profile == "music" ? fs::path(dir) / "Tiny" / "Album" / fmt::format("{:02d} - Tiny {:02d}.mp3", i + 1, i)
                                          : fs::path(dir) / "Tiny" / fmt::format("Tiny.S01E{:02d}.mkv", i + 1);
    test::make_blob(p, 100 + static_cast<std::size_t>(i), 1000 + i);
  }
  std::cout << "generated " << count + duplicates + tiny << "\n";
  return 0;
}

int run_command(int argc, char** argv) {
  std::string profile = "music", src, dst, manifest, resume_manifest;
  bool copy_only = false, resume = false;
  int delay_ms = 0, layout = 1, kill_after_change = 0;
  HoldPoint hold;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--profile") profile = arg_value(i, argc, argv);
    else if (a == "--src") src = arg_value(i, argc, argv);
    else if (a == "--dst") dst = arg_value(i, argc, argv);
    else if (a == "--manifest") manifest = arg_value(i, argc, argv);
    else if (a == "--resume-manifest") resume_manifest = arg_value(i, argc, argv);
    else if (a == "--copy") copy_only = true;
    else if (a == "--resume") resume = true;
    else if (a == "--delay-ms") delay_ms = std::stoi(arg_value(i, argc, argv));
    else if (a == "--layout") layout = std::stoi(arg_value(i, argc, argv));
    else if (a == "--hold-at") hold.step = arg_value(i, argc, argv);
    else if (a == "--hold-after") hold.after = std::stoi(arg_value(i, argc, argv));
    else if (a == "--kill-after-change") kill_after_change = std::stoi(arg_value(i, argc, argv));
    else throw std::invalid_argument("unknown argument " + a);
  }
  hold.held_file = manifest + ".held";
  if (src.empty() || dst.empty() || manifest.empty()) throw std::invalid_argument("--src, --dst and --manifest are required");
  // As a run's journal does before its first change (and before the kill sweep counts changes):
  // the key of the lines' proof and the record of the folders the run reads, beside its manifest.
  if (!manifest.empty() && !fs::exists(source_record_path(manifest))) {
    JournalKey::read_or_create(std::string(path_parent(clean_display_path(manifest))));
    write_source_record(source_record_path(manifest), path_file_name(clean_display_path(manifest)),
                        describe_source_folders({src, dst}));
  }
  ScopedFileSystemOps kill_seam(test::kill_sweep::kill_after_change(real_file_system_ops(), kill_after_change));
  src = clean_display_path(src);
  dst = clean_display_path(dst);
  fs::create_directories(get_history_dir(dst));
  fs::create_directories(fs::path(dst) / "catalog");
  JournalTransferHost th(manifest, join_path(get_history_dir(dst), std::string(path_file_name(manifest))), profile, hold,
                         join_path(dst, QUARANTINE_ROOT_NAME));
  FileSystemOps hold_ops = file_system_ops();
  hold_ops.unlink = [&th, &hold, base = hold_ops.unlink](const std::string& path) {
    if (th.takes_quarantine_source(path)) hold.reached("quarantine");
    return base(path);
  };
  ScopedFileSystemOps hold_seam(hold_ops);
  SQLiteCatalogEngine catalog(join_path(join_path(dst, "catalog"), "catalog.db"));

  std::vector<std::string> collected;
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file()) collected.push_back(e.path().string());
  std::sort(collected.begin(), collected.end());

  run_journal::AlreadyProcessedMap already =
      run_journal::collect_already_processed_sources(catalog, resume ? resume_manifest : "", !resume);
  run_journal::RunJournals journals;
  journals.journal_folders.push_back(std::string(path_parent(clean_display_path(manifest))));
  journals.run_manifests.push_back(resume ? resume_manifest : manifest);
  const std::string collection = join_path(dst, "Kestrix Media");
  if (profile == "music") {
    MusicHost host(th, delay_ms);
    std::vector<DeferredExecutableFolder> deferred;
    process_phase1_music(host, catalog, "English", collected, deferred, dst, collection,
                         get_quarantine_dir(dst, Q_EXACT_DUPLICATES, "music"), copy_only, false, "music", layout, already,
                         &journals);
  } else {
    MovieHost host(th, delay_ms);
    host.log_folder = std::string(path_parent(clean_display_path(manifest)));
    MoviePassSettings settings;
    settings.cinema_nfo_poster = false;
    process_phase1_movies(host, catalog, settings, collected, {}, dst, collection,
                          get_quarantine_dir(dst, Q_EXACT_DUPLICATES, "movies"), copy_only, false, "movies", 0, already,
                          &journals);
  }
  catalog.close();
  std::size_t in_library = 0;
  if (fs::exists(collection)) {
    for (const auto& e : fs::recursive_directory_iterator(collection))
      if (e.is_regular_file()) ++in_library;
  }
  std::cout << "filed " << in_library << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string(argv[1]) == "run") return run_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "generate") return generate_command(argc, argv);
    std::cerr << "usage: cinema_audio_driver run|generate ...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cinema_audio_driver: " << e.what() << "\n";
    return 1;
  }
}
