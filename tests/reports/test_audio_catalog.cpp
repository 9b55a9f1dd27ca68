// The audio catalog: entry rules and tiers on probe records, the order, the two audits and the
// banner, a generated collection of real tones against a golden CSV, the empty collection, the
// gate, and write failures through the file-system seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include <spdlog/sinks/ostream_sink.h>

#include "kestrix/reports/audio_catalog.hpp"
#include "kestrix/reports/media_catalog_frame.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "page_test_util.hpp"
#include "support/capture_stderr.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_tool_paths.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace audio_catalog;
using test::ParsedPage;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string DASH = "\u2014";

// Counts matches that do not overlap: the search resumes after the whole needle, so "aa" occurs
// once in "aaa". The needle must not be empty, or the position would never advance.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

TEST(AudioCatalogEntry, TagNumbersTakeOnlyAsciiDigitsThatFit) {
  // Each case is the tag text, the neutral value and the expected number. The part before a slash
  // counts and blanks around it are dropped, so "3/12" gives 3 and " 07 " gives 7. Signs, letters,
  // non-ASCII digits and numbers too large for 64 bits fall back to the neutral value, while a
  // written "0" stays 0 even when the neutral value is 1.
  const std::tuple<std::string, std::int64_t, std::int64_t> cases[] = {
      {"3/12", 0, 3},      {" 07 ", 0, 7},         {"A1", 0, 0},           {"", 0, 0},
      {"", 1, 1},          {"0", 1, 0},            {"2/2", 1, 2},          {"-3", 0, 0},
      {"+3", 0, 0},        {"\u0663", 0, 0},       {"99999999999999999999999", 0, 0},
      {"99999999999999999999999", 1, 1}, {"0009", 0, 9}, {"3.5", 0, 0}};
  for (const auto& [field, neutral, value] : cases) EXPECT_EQ(tag_number(field, neutral), value) << field;
}

TEST(AudioCatalogEntry, DurationTexts) {
  // Halves round to the even second: 204.5 becomes 204 s (3:24) and 205.5 becomes 206 s (3:26).
  // From 24 hours on, days are split off: 93784 is 86400 + 7384, thus 1 day and 2:03:04. Zero,
  // negative, non-finite and absurdly large values give the dash.
  const std::pair<double, std::string> cases[] = {
      {0.0, DASH},       {204.5, "0:03:24"}, {205.5, "0:03:26"}, {205.0, "0:03:25"},
      {43200.0, "12:00:00"}, {93784.0, "1 day, 2:03:04"}, {172801.0, "2 days, 0:00:01"},
      {-5.0, DASH},      {std::numeric_limits<double>::infinity(), DASH},
      {std::numeric_limits<double>::quiet_NaN(), DASH}, {1e300, DASH}};
  for (const auto& [s, text] : cases) EXPECT_EQ(catalog_duration_text(s), text) << s;
}

AudioProbeInfo probe_of(std::string codec, std::int64_t bitrate, std::int64_t rate = 44100, std::int64_t depth = 0) {
  AudioProbeInfo p;
  p.codec_name = std::move(codec);
  p.bitrate = bitrate;
  p.sample_rate = rate;
  p.bit_depth = depth;
  p.duration = 10.0;
  p.title = "T";
  return p;
}

TEST(AudioCatalogEntry, QualityTierBoundsOnProbeRecords) {
  struct Case {
    std::string name;
    AudioProbeInfo probe;
    std::string quality, bitrate_str;
  };
  // A lossy tier changes exactly at 192000 and 256000 bit/s, and the shown kbps are cut, not
  // rounded: 127999 gives 127. A zero or negative rate counts as unknown and lands in Standard.
  // For lossless codecs, 24 bits or 96 kHz make Hi-Res while 48 kHz at 16 bits stays Lossless; the
  // m4a pair shows that the codec, not the extension, decides.
  const Case cases[] = {
      {"a.mp3", probe_of("mp3", 127999), "Low (<192k)", "127 kbps"},
      {"a.mp3", probe_of("mp3", 191000), "Low (<192k)", "191 kbps"},
      {"a.mp3", probe_of("mp3", 192000), "Standard", "192 kbps"},
      {"a.mp3", probe_of("mp3", 255999), "Standard", "255 kbps"},
      {"a.mp3", probe_of("mp3", 256000), "High (256-320k)", "256 kbps"},
      {"a.mp3", probe_of("mp3", 320000), "High (256-320k)", "320 kbps"},
      {"a.mp3", probe_of("mp3", 500000), "High (256-320k)", "500 kbps"},
      {"a.mp3", probe_of("mp3", 0), "Standard", DASH},
      {"a.mp3", probe_of("mp3", -5000), "Standard", DASH},
      {"a.flac", probe_of("flac", 0, 44100, 24), "Hi-Res", "Lossless"},
      {"a.flac", probe_of("flac", 0, 48000, 16), "Lossless", "Lossless"},
      {"a.wav", probe_of("pcm_s16le", 1536000, 96000, 16), "Hi-Res", "1536 kbps"},
      {"a.m4a", probe_of("alac", 0, 44100, 16), "Lossless", "Lossless"},
      {"a.m4a", probe_of("", 0, 44100, 16), "Standard", DASH},
  };
  for (const auto& c : cases) {
    const auto e = make_entry("/c/Music", c.name, c.probe, 0, c.name);
    EXPECT_EQ(e.quality, c.quality) << c.name << " " << c.probe.bitrate;
    EXPECT_EQ(e.bitrate_str, c.bitrate_str) << c.name << " " << c.probe.bitrate;
  }
}

TEST(AudioCatalogEntry, FieldsFromTagsAndDefaults) {
  AudioProbeInfo p = probe_of("mp3", 128000);
  p.track = "3/12";
  p.disc = "2/2";
  p.date = "1997";
  p.artist = "Band";
  p.album = "LP";
  auto e = make_entry("/c/Music/Band", "x.mp3", p, 8830000, "Music/Band/x.mp3");
  EXPECT_EQ(e.kind, "Music");
  EXPECT_EQ(e.track_str, "D02-03");
  EXPECT_EQ(e.year, "1997");
  EXPECT_EQ(e.format, "MP3");
  EXPECT_EQ(e.sr_str, "44.1 kHz");
  EXPECT_EQ(e.duration, "0:00:10");
  EXPECT_EQ(e.size_str, format_bytes_human(8830000));
  // A disc written as 0 is kept as 0 rather than replaced by a default, and the track text then
  // carries no disc prefix.
  p.disc = "0";
  e = make_entry("/c/Music/Band", "x.mp3", p, 0, "x");
  EXPECT_EQ(e.disc, 0);
  EXPECT_EQ(e.track_str, "03");

  AudioProbeInfo d;  // a failed probe: every default
  d.title.clear();
  e = make_entry("/c/Music", "Song.mp3", d, 0, "Music/Song.mp3");
  EXPECT_EQ(e.artist, "Unknown Artist");
  EXPECT_EQ(e.album, "Unknown Album");
  EXPECT_EQ(e.title, "Song");
  EXPECT_EQ(e.year, DASH);
  EXPECT_EQ(e.track_str, DASH);
  EXPECT_EQ(e.duration, DASH);
  EXPECT_EQ(e.quality, "Standard");
  EXPECT_EQ(e.sr_str, DASH);
  EXPECT_EQ(e.size_str, "0 B");

  // Any folder named with "audiobooks" makes an audiobook; no author nor artist gives "Unknown Author".
  AudioProbeInfo b = d;
  b.artist.clear();
  e = make_entry("/c/My AudioBooks 2/x", "c1.mp3", b, 0, "c1");
  EXPECT_EQ(e.kind, "Audiobook");
  EXPECT_EQ(e.artist, "Unknown Author");
  // An untouched record keeps the artist "Unknown Artist" even for an audiobook; the author
  // wording above needs an artist that was emptied.
  e = make_entry("/c/Books", "b.m4b", d, 0, "b");
  EXPECT_EQ(e.kind, "Audiobook");
  EXPECT_EQ(e.artist, "Unknown Artist");
}

// Builds a Music entry without a probe. Quality, format and paths stay at their defaults, so a
// test that depends on them sets them itself.
AudioCatalogEntry music(std::string artist, std::string album, std::int64_t track, std::int64_t disc = 1,
                        std::string title = "t") {
  AudioCatalogEntry e;
  e.kind = "Music";
  e.artist = std::move(artist);
  e.album = std::move(album);
  e.track_num = track;
  e.disc = disc;
  e.title = std::move(title);
  return e;
}

TEST(AudioCatalogOrder, SixPartKeyIsStable) {
  // Artist, album and title compare without case, so "b"/"x" and "B"/"X" are one album whose track
  // 1 precedes track 2. The pair z and Z ties on every key; a case-sensitive compare would put Z
  // first.
  std::vector<AudioCatalogEntry> v = {music("b", "x", 2), music("B", "X", 1), music("a", "y", 1, 1, "z"),
                                      music("A", "Y", 1, 1, "Z"), music("a", "a", 1, 2)};
  v[0].rel_path = "first";
  v.push_back(music("b", "x", 2));
  v.back().rel_path = "second";
  // Artist zz would sort last by name, so its first place shows that the kind ranks above the
  // artist.
  AudioCatalogEntry book = music("zz", "zz", 1);
  book.kind = "Audiobook";
  v.push_back(book);
  sort_entries(v);
  EXPECT_EQ(v[0].kind, "Audiobook");
  EXPECT_EQ(v[1].album, "a");
  EXPECT_EQ(v[2].title, "z");  // equal keys keep the walk's order
  EXPECT_EQ(v[3].title, "Z");
  EXPECT_EQ(v[4].artist, "B");
  EXPECT_EQ(v[5].rel_path, "first");
  EXPECT_EQ(v[6].rel_path, "second");
}

TEST(AudioCatalogAudit, TrackGapsAndBanner) {
  std::vector<AudioCatalogEntry> v;
  // Six albums, three with a reportable gap. Numbers 98 and 99 report 1 to 97, since counting
  // starts at track 1; a span up to 150, a single repeated number and the placeholder album report
  // nothing. Disc 2 forms a group of its own and is named in the alert.
  for (int t : {1, 2, 5}) v.push_back(music("Art & Co", "<Gap>", t));
  for (int t : {98, 99}) v.push_back(music("Art & Co", "Long", t));
  for (int t : {1, 150}) v.push_back(music("Art & Co", "Wide", t));
  for (int t : {4, 4}) v.push_back(music("Art & Co", "Same", t));
  for (int t : {1, 3}) v.push_back(music("Art & Co", "Two", t, 2));
  for (int t : {1, 3}) v.push_back(music("Art & Co", "Unknown Album", t));
  const auto alerts = track_gap_alerts(v);
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0], "<strong>Art &amp; Co \u2014 &lt;Gap&gt;</strong>: missing Track #03, #04");
  std::string list;
  for (int n = 1; n <= 97; ++n) list += (n > 1 ? ", #" : "#") + fmt::format("{:02d}", n);
  EXPECT_EQ(alerts[1], "<strong>Art &amp; Co \u2014 Long</strong>: missing Track " + list);
  EXPECT_EQ(alerts[2], "<strong>Art &amp; Co \u2014 Two (Disc 02)</strong>: missing Track #02");

  const std::string banner = alert_banner(alerts, {});
  EXPECT_EQ(banner,
            "<div style='background:#451A03;border:1px solid #F59E0B;border-radius:10px;padding:12px 16px;"
            "margin-bottom:16px;color:#FDE68A;font-size:13px;'><strong>\u26A0\uFE0F Album Track Gaps Detected:"
            "</strong><br>" +
                alerts[0] + "<br>" + alerts[1] + "<br>" + alerts[2] + "</div>");
  EXPECT_EQ(alert_banner({}, {}), "");
  EXPECT_EQ(alert_banner({}, {"x"}),
            "<div style='background:#1E1B4B;border:1px solid #818CF8;border-radius:10px;padding:12px 16px;"
            "margin-bottom:16px;color:#E0E7FF;font-size:13px;'><strong>\U0001F4DA\u26A0\uFE0F Duplicate Audiobook "
            "Editions Detected (Single-File vs Multi-Chapter / Variant Folders):</strong><br>x</div>");
}

TEST(AudioCatalogAudit, FortyFiveGappedAlbumsShowFirstForty) {
  std::vector<AudioCatalogEntry> v;
  // Each album has tracks 1 and 3 and so lacks 2. The audit returns all 45 alerts; only the banner
  // stops at 40, which leaves Album 00 to Album 39 visible.
  for (int a = 0; a < 45; ++a)
    for (int t : {1, 3}) v.push_back(music("Art", fmt::format("Album {:02d}", a), t));
  const auto alerts = track_gap_alerts(v);
  ASSERT_EQ(alerts.size(), 45u);
  const std::string banner = alert_banner(alerts, {});
  EXPECT_EQ(count_of(banner, "missing Track"), 40u);
  EXPECT_NE(banner.find("Album 39"), std::string::npos);
  EXPECT_EQ(banner.find("Album 40"), std::string::npos);
}

TEST(AudioCatalogPage, RowsCountsAndControls) {
  std::vector<AudioCatalogEntry> v;
  // Rows alternate between the hi-res and the low tier, so each of the two counters must reach 617
  // of 1234.
  for (int i = 0; i < 1234; ++i) {
    AudioCatalogEntry e = music("O'Hara", "<B>", i + 1);
    e.quality = i % 2 ? "Low (<192k)" : "Hi-Res";
    e.format = "MP3";
    e.rel_path = "Music/x.mp3";
    v.push_back(e);
  }
  v[0].kind = "Audiobook";
  const std::string html = render_page(v, "", "Coll");
  EXPECT_NE(html.find("<h3>Total Tracks</h3><p>1,234</p>"), std::string::npos);
  EXPECT_NE(html.find("<h3>Music</h3><p>1,233</p>"), std::string::npos);
  EXPECT_NE(html.find("<h3>Audiobooks</h3><p>1</p>"), std::string::npos);
  EXPECT_NE(html.find("<p style='color:#34D399;'>617</p>"), std::string::npos);
  EXPECT_NE(html.find("<p style='color:#FBBF24;'>617</p>"), std::string::npos);
  // Text is escaped both in cells and in the data attributes; the filter still compares plain
  // values because the browser decodes an attribute before a script reads it.
  EXPECT_NE(html.find("<tr data-kind='Music' data-qual='Low (&lt;192k)' data-fmt='MP3'><td><strong>O&#x27;Hara"
                      "</strong></td><td>&lt;B&gt;</td><td>Music</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<span style='background:#7F1D1D;color:#F8FAFC;"), std::string::npos);
  EXPECT_NE(html.find("<span style='background:#065F46;color:#F8FAFC;"), std::string::npos);
  const ParsedPage page(html);
  std::vector<std::string> heads;
  for (const auto& h : page.by_tag("th")) heads.push_back(h.text);
  EXPECT_EQ(heads, (std::vector<std::string>{"Artist / Author", "Album / Book", "Type", "Track", "Title", "Format",
                                             "Quality", "Bitrate / Rate", "Duration", "Size", "Relative Path"}));
  std::vector<std::string> labels;
  for (const auto& o : page.by_tag("option")) labels.push_back(o.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"All Types", "Music", "Audiobooks", "All Quality Tiers",
                                              "Hi-Res (24-bit / >48kHz)", "Lossless (FLAC/ALAC/WAV)",
                                              "High (256-320 kbps)", "Standard", "Low Quality (<192 kbps)"}));
  // Names come per element in document order: one search box, then the two drop-downs. A further
  // inline handler anywhere on the page breaks this list.
  EXPECT_EQ(page.event_attributes(), (std::vector<std::string>{"input@oninput", "select@onchange", "select@onchange"}));
  EXPECT_NE(html.find("function filterAudioTable()"), std::string::npos);
  EXPECT_EQ(html.find("innerHTML"), std::string::npos);
  EXPECT_EQ(page.body_rows().size(), 1234u);
}

// The filter script as a browser runs it: each case sets the controls, calls filterAudioTable and
// the rendered DOM tells which rows are still shown.
TEST(AudioCatalogPage, FilterScriptInTheBrowser) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "no chromium installed";
  AudioCatalogEntry a = music("Alpha", "One", 1);
  a.quality = "Low (<192k)";
  a.format = "MP3";
  AudioCatalogEntry b = music("Beta", "Two", 1);
  b.quality = "Hi-Res";
  b.format = "FLAC";
  b.title = "Beta";
  AudioCatalogEntry c = music("Gamma", "Three", 1);
  c.kind = "Audiobook";
  c.quality = "Standard";
  const std::string html = render_page({a, b, c}, "", "Coll");
  struct Case {
    std::string setup;
    std::vector<std::string> shown;
  };
  // Index 5 of the quality list is its last option, the low tier, which only Alpha has. BETAFLAC
  // matches across two neighbouring cells, title Beta and format FLAC, because the row's text runs
  // together and case is ignored. The empty setup leaves the controls alone, and every row must
  // stay.
  const Case cases[] = {
      {"document.getElementById('fQual').selectedIndex = 5;", {"Alpha"}},
      {"document.getElementById('qSearch').value = 'BETAFLAC';", {"Beta"}},
      {"document.getElementById('fKind').value = 'Audiobook';", {"Gamma"}},
      {"", {"Alpha", "Beta", "Gamma"}},
  };
  TempDir dir;
  for (const auto& cs : cases) {
    const fs::path path = dir / "page.html";
    std::string page = html;
    // Placed right before the last closing body tag, the script runs once the table and the filter
    // function exist, and --dump-dom then prints the DOM it left behind.
    page.insert(page.rfind("</body>"), "<script>" + cs.setup + " filterAudioTable();</script>");
    write_file(path, page);
    const ParsedPage rendered(test::chromium_dump_dom(path.string()));
    std::vector<std::string> shown;
    for (const auto& tr : rendered.by_tag("tr")) {
      if (!tr.attributes.count("data-kind")) continue;
      const auto style = tr.attributes.find("style");
      // A hidden row carries a style with "none" in it; a row without a style attribute counts as
      // shown. The artist is the first cell, so the row's text begins with the name looked for.
      if (style == tr.attributes.end() || style->second.find("none") == std::string::npos)
        for (const std::string name : {"Alpha", "Beta", "Gamma"})
          if (tr.text.rfind(name, 0) == 0) shown.push_back(name);
    }
    EXPECT_EQ(shown, cs.shown) << cs.setup;
  }
}

// Captures what the program logger writes while it lives.
class LogCapture {
 public:
  // Adds a sink to the shared program logger. The earlier level is saved first, since trace is
  // needed for messages of every level to get through, and the destructor puts it back. The sink
  // list is changed without a lock, so no other thread may log at that moment.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    logger_ = get_app_logger();
    level_ = logger_->level();
    logger_->set_level(spdlog::level::trace);
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
  }
  // The sink must leave the logger before out_ is destroyed; otherwise a later log call would
  // write into a dead stream.
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(level_);
  }
  std::string text() {
    logger_->flush();
    return out_.str();
  }

 private:
  // Declared before the sink, which holds a reference to this stream: members are built in this
  // order and destroyed in reverse.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

TEST(AudioCatalogAudit, EditionAlertsAndFailingDetector) {
  AudioCatalogEntry b = music("A", "B", 1);
  b.kind = "Audiobook";
  b._full_path = "/c/Audiobooks/Book/one.m4b";
  std::vector<AudioCatalogEntry> v = {b};
  std::vector<AudiobookInputRecord> seen;
  // Takes the place of the real detector: it records what it was given and returns two clusters,
  // of which only the first has editions to compare.
  const auto detector = [&](const std::vector<AudiobookInputRecord>& r) {
    seen = r;
    AudiobookEditionCluster c;
    c.items = {"/c/Audiobooks/Book/one.m4b", "/c/Audiobooks/Book CD/01.mp3", "/c/missing.mp3"};
    AudiobookEdition one;
    one.file_count = 1;
    one.total_duration = 34860;
    one.total_bytes = 421684838;
    one.author = "O'Neil";
    one.book = "Tale & Co";
    // Copies author, book, length and size, then differs in having a folder and a count of 0,
    // which is worded "0 files" against "1 file".
    AudiobookEdition many = one;
    many.file_count = 0;
    many.folder = "/c/Audiobooks/Book CD";
    c.edition_bundles = {{c.items[0], one}, {c.items[1], many}};
    AudiobookEditionCluster lone;
    // Two items but a single bundle: with nothing to set it against, this cluster gives no alert.
    lone.items = {"/c/x.mp3", "/c/y.mp3"};
    lone.edition_bundles = {{"/c/x.mp3", one}};
    return std::vector<AudiobookEditionCluster>{c, lone};
  };
  const auto alerts = duplicate_edition_alerts(v, "/c", detector);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, b._full_path);
  ASSERT_EQ(alerts.size(), 1u);
  // The first edition has no folder set, so the folder of its file is shown; both paths are
  // relative to the collection root /c. The second edition's file is not among the entries, yet it
  // is still listed. The item without a bundle leaves no trace.
  EXPECT_EQ(alerts[0], "<strong>O&#x27;Neil \u2014 Tale &amp; Co</strong>: <code>Audiobooks/Book</code> (1 file, " +
                           format_duration_hms(34860.0) + ", " + format_bytes_human(421684838) +
                           ") <strong>VS</strong> <code>Audiobooks/Book CD</code> (0 files, " +
                           format_duration_hms(34860.0) + ", " + format_bytes_human(421684838) + ")");

  LogCapture log;
  const auto none = duplicate_edition_alerts(
      v, "/c", [](const std::vector<AudiobookInputRecord>&) -> std::vector<AudiobookEditionCluster> {
        throw std::runtime_error("detector broke");
      });
  // A throwing detector costs only this audit: the result is empty and one warning is logged.
  EXPECT_TRUE(none.empty());
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "Audiobook duplicate catalog check skipped: detector broke"), 1u) << text;
  EXPECT_EQ(text.rfind("warning|", 0), 0u) << text;
}

// --- generated collections -------------------------------------------------------------

void make_tone(const fs::path& path, const std::vector<std::string>& codec_args,
               const std::vector<std::pair<std::string, std::string>>& tags, const std::string& rate = "44100") {
  fs::create_directories(path.parent_path());
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:duration=1:sample_rate=" + rate, "-map_metadata", "-1"};
  // Codec and tag options must stand after the input and before the output path, because ffmpeg
  // applies options to the next file named.
  for (const auto& a : codec_args) argv.push_back(a);
  for (const auto& [k, v] : tags) {
    argv.push_back("-metadata");
    argv.push_back(k + "=" + v);
  }
  // Bit-exact mode leaves out the muxer's version text, which could otherwise vary the files'
  // sizes and with them the golden CSV.
  argv.push_back("-fflags");
  argv.push_back("+bitexact");
  argv.push_back(path.string());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const platform::RunResult r = platform::run(argv, options);
  if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

using Tags = std::vector<std::pair<std::string, std::string>>;

// Lays out ten files that together reach all five quality tiers: 128k is low, 192k standard, 256k
// and 320k high, the deep FLAC and the 96 kHz WAV hi-res, the 16-bit FLAC and ALAC lossless. The
// track tags of disc 1 are 1, 2, 5, 6, 7 and 9, from which the expected gaps 3, 4 and 8 follow.
void make_collection(const fs::path& coll) {
  const fs::path alb = coll / "Music" / "Tone Band" / "Sines";
  const Tags base = {{"artist", "Tone Band"}, {"album", "Sines"}, {"date", "2001"}};
  auto with = [&](Tags extra) {
    Tags t = base;
    t.insert(t.end(), extra.begin(), extra.end());
    return t;
  };
  make_tone(alb / "01 a.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, with({{"title", "One"}, {"track", "1"}}));
  make_tone(alb / "02 b.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"},
            with({{"title", "<script>x</script> & \"Outro\""}, {"track", "2"}}));
  // The title looks like a spreadsheet formula, and the disc 2 tag takes track 3 out of disc 1's
  // run.
  make_tone(alb / "03 c.mp3", {"-c:a", "libmp3lame", "-b:a", "256k"},
            with({{"title", "=SUM(A1)"}, {"track", "3/12"}, {"disc", "2/2"}}));
  make_tone(alb / "05 d.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}, with({{"title", "Five"}, {"track", "5"}}));
  make_tone(alb / "06 e.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, with({{"title", "Deep"}, {"track", "6"}}));
  make_tone(alb / "07 f.flac", {"-c:a", "flac", "-sample_fmt", "s16"}, with({{"title", "Flat"}, {"track", "7"}}),
            "48000");
  // Without tags this file does not join the album, so track 8 stays missing despite the file
  // name. Mono at 16 bits and 96000 Hz gives the 1536 kbps checked on the page.
  make_tone(alb / "08 g.wav", {"-c:a", "pcm_s16le"}, {}, "96000");
  make_tone(alb / "09 h.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}, with({{"title", "Apple"}, {"track", "9"}}));
  make_tone(coll / "Books" / "Tale.m4b", {"-c:a", "aac", "-b:a", "64k", "-f", "ipod"},
            {{"artist", "Reader"}, {"album", "Tale"}, {"title", "Tale"}});
  make_tone(coll / "Audiobooks" / "Writer" / "Chapter 1.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"},
            {{"artist", "Writer"}, {"album", "Story"}, {"title", "Chapter 1"}});
}

std::string data_file(const std::string& name) {
  return (fs::path(KESTRIX_TEST_DATA_DIR) / "catalog_reports" / name).string();
}

TEST(AudioCatalogCollection, GeneratedTonesMatchGoldenCsvAndPage) {
  TempDir dir;
  const fs::path coll = dir / "Family audio";
  make_collection(coll);
  const auto page_path = AudioCatalogEngine::generate_catalog_if_audio(coll.string(), false);
  ASSERT_EQ(page_path, (coll / "Kestrix_Audio_Catalog.html").string());
  const std::string csv = read_file(coll / "Kestrix_Audio_Catalog.csv");
  // The variable holds a target path, not a switch. Writing there does not skip the comparison
  // below, which still runs.
  if (const char* out = std::getenv("KESTRIX_WRITE_GOLDEN")) write_file(out, csv);
  EXPECT_EQ(csv, read_file(data_file("audio_catalog.csv")));

  const std::string html = read_file(*page_path);
  EXPECT_EQ(html.find("<script>x"), std::string::npos);
  EXPECT_EQ(html.find('\r'), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt; &amp; &quot;Outro&quot;"), std::string::npos);
  EXPECT_NE(html.find("<td>=SUM(A1)</td>"), std::string::npos);  // the apostrophe guard is the CSV's alone
  EXPECT_NE(html.find("<td>1536 kbps / 96.0 kHz</td>"), std::string::npos);
  const ParsedPage page(html);
  std::set<std::string> badges;
  for (const auto& s : page.by_tag("span")) badges.insert(s.text);
  for (const std::string tier : {"Hi-Res", "Lossless", "High (256-320k)", "Low (<192k)", "Standard"})
    EXPECT_TRUE(badges.count(tier)) << tier;
  const auto rows = page.body_rows();
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0][1], "Tale");  // audiobooks first
  EXPECT_NE(html.find("<strong>Tone Band \u2014 Sines</strong>: missing Track #03, #04, #08"), std::string::npos);
  EXPECT_EQ(html.find("(Disc 02)"), std::string::npos);  // a lone disc-2 track is no gap
  if (!test::chromium_path().empty()) test::chromium_screenshot(*page_path, "audio_catalog.png");
}

TEST(AudioCatalogCollection, EmptyMusicFolderGivesHeaderAndEmptyRow) {
  TempDir dir;
  const fs::path coll = dir / "Coll";
  fs::create_directories(coll / "Music");
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog_if_audio(coll.string(), false).has_value());
  EXPECT_EQ(read_file(coll / "Kestrix_Audio_Catalog.csv"),
            "\xEF\xBB\xBF"
            "Artist_Author,Album_Book,Year,Type,Track,Title,Format,Quality_Tier,Bitrate,Sample_Rate,Duration,Size,"
            "Relative_Path\r\n");
  const std::string html = read_file(coll / "Kestrix_Audio_Catalog.html");
  const ParsedPage page(html);
  const auto rows = page.body_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"No audio items found."}));
  std::vector<std::string> kpis;
  // Each box runs its label and number together, since element text is joined without separators:
  // Music and 0 give "Music0".
  for (const auto& k : page.by_class("kpi")) kpis.push_back(k.text);
  EXPECT_EQ(kpis, (std::vector<std::string>{"Total Tracks0", "Music0", "Audiobooks0", "Hi-Res / Lossless0",
                                            "Low Bitrate (<192k)0"}));
  std::vector<std::string> options;
  for (const auto& o : page.by_tag("option")) options.push_back(o.attributes.at("value"));
  // The option's value is the tier name that rows carry in data-qual, not the longer label shown
  // to the reader; value and data-qual must stay equal for the filter to match.
  EXPECT_EQ(options.back(), "Low (<192k)");

  const fs::path other = dir / "Plain";
  fs::create_directories(other / "Photos");
  EXPECT_EQ(AudioCatalogEngine::generate_catalog_if_audio(other.string(), false), std::nullopt);
  const fs::path dry = dir / "Dry";
  fs::create_directories(dry / "Music");
  EXPECT_EQ(AudioCatalogEngine::generate_catalog_if_audio(dry.string(), true), std::nullopt);
  EXPECT_FALSE(fs::exists(other / "Kestrix_Audio_Catalog.csv"));
  EXPECT_FALSE(fs::exists(other / "Kestrix_Audio_Catalog.html"));
  EXPECT_FALSE(fs::exists(dry / "Kestrix_Audio_Catalog.csv"));
  EXPECT_FALSE(fs::exists(dry / "Kestrix_Audio_Catalog.html"));
}

TEST(AudioCatalogCollection, GapsStillShownWhenDetectorFails) {
  TempDir dir;
  const fs::path coll = dir / "Coll";
  for (int t : {1, 2, 5})
    make_tone(coll / "Music" / fmt::format("{}.mp3", t), {"-c:a", "libmp3lame", "-b:a", "128k"},
              {{"artist", "A"}, {"album", "B"}, {"track", std::to_string(t)}});
  make_tone(coll / "Audiobooks" / "x.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, {});
  LogCapture log;
  const std::string path =
      audio_catalog::generate(coll.string(), [](const std::vector<AudiobookInputRecord>&)
                                                  -> std::vector<AudiobookEditionCluster> {
        throw std::runtime_error("no editions today");
      });
  EXPECT_EQ(path, (coll / "Kestrix_Audio_Catalog.html").string());
  // The failed edition check neither stops the run nor costs the page its gap banner.
  EXPECT_EQ(count_of(log.text(), "Audiobook duplicate catalog check skipped: no editions today"), 1u);
  const std::string html = read_file(path);
  EXPECT_NE(html.find("missing Track #03, #04"), std::string::npos);
  EXPECT_TRUE(fs::exists(coll / "Kestrix_Audio_Catalog.csv"));
}

TEST(AudioCatalogCollection, WriteFailuresKeepOlderFiles) {
  TempDir dir;
  const fs::path coll = dir / "Coll";
  fs::create_directories(coll / "Music");
  write_file(coll / "Kestrix_Audio_Catalog.csv", "old csv");
  write_file(coll / "Kestrix_Audio_Catalog.html", "old page");
  // Returns file operations that are real except for replace, which fails with a full-disk error
  // when the target ends in the given name.
  const auto failing = [](const std::string& name) {
    FileSystemOps ops = real_file_system_ops();
    // The capture copies the old function before the assignment overwrites it; the name is copied
    // too, as the lambda outlives this call.
    ops.replace = [real = ops.replace, name](const std::string& from, const std::string& to) {
      if (to.size() >= name.size() && to.compare(to.size() - name.size(), name.size(), name) == 0) return ENOSPC;
      return real(from, to);
    };
    // Waits asked for through the seam return at once, so retries cost no time.
    ops.sleep = [](std::chrono::duration<double>) {};
    return ops;
  };
  {
    ScopedFileSystemOps scoped(failing("Kestrix_Audio_Catalog.csv"));
    // The CSV is replaced first: when that fails the page is never touched, so both old files
    // survive.
    EXPECT_ANY_THROW(AudioCatalogEngine::generate_catalog(coll.string()));
  }
  EXPECT_EQ(read_file(coll / "Kestrix_Audio_Catalog.csv"), "old csv");
  EXPECT_EQ(read_file(coll / "Kestrix_Audio_Catalog.html"), "old page");
  {
    ScopedFileSystemOps scoped(failing("Kestrix_Audio_Catalog.html"));
    // With only the page failing, the new CSV is already in place and stays; the old page is left
    // whole.
    EXPECT_ANY_THROW(AudioCatalogEngine::generate_catalog(coll.string()));
  }
  EXPECT_EQ(read_file(coll / "Kestrix_Audio_Catalog.csv").rfind("\xEF\xBB\xBF" "Artist_Author,", 0), 0u);
  EXPECT_EQ(read_file(coll / "Kestrix_Audio_Catalog.html"), "old page");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(coll)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted. The exact list also shows that no
  // temporary file was left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kestrix_Audio_Catalog.csv", "Kestrix_Audio_Catalog.html", "Music"}));
}

// Many files probed side by side: the probe lines and the rows come in the collection's order,
// and a run's second catalog of the unchanged collection probes nothing again.
struct FakeProbeCollection {
  // Member order matters: the folder is created first, since the tool, the paths and the
  // collection lie in it, and it is destroyed last.
  TempDir dir;
  test::FakeTool ffprobe{dir.path(), "ffprobe"};
  test::ScopedToolPaths paths{(dir / "ffmpeg").string(), ffprobe.str(), (dir / "fpcalc").string()};
  fs::path coll = dir / "Coll";
  std::vector<std::string> names;

  FakeProbeCollection() {
    fs::create_directories(coll / "Music" / "A");
    fs::create_directories(coll / "Music" / "B");
    for (int i = 0; i < 14; ++i) {
      // Song numbers run against band numbers, so sorting by title would reverse the rows. Even
      // bands go to folder A and odd ones to B, and each file has its own size, 100 to 113 bytes.
      const std::string name = fmt::format("Band {:02d} - Song {:02d}.mp3", i, 13 - i);
      write_file(coll / "Music" / (i % 2 ? "B" : "A") / name, std::string(static_cast<std::size_t>(100 + i), 'x'));
      names.push_back(name);
    }
    // The walk visits the folders in name order and each folder's files in name order.
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return (n[6] - '0') % 2 == 0; });
  }
};

TEST(AudioCatalogCollection, ProbeLinesAndRowsKeepTheCollectionOrder) {
  FakeProbeCollection c;
  // Every probe answers with text that is not JSON, so each file yields one error line whose order
  // can be checked.
  c.ffprobe.otherwise(test::FakeToolStep::prints("<<not json>>"));
  test::CaptureStderr err;
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog(c.coll.string()).has_value());
  const std::string text = err.text();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[FFPROBE AUDIO ERROR] ", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), c.names.size()) << text;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("[FFPROBE AUDIO ERROR] '" + c.names[i] + "': ", 0), 0u) << lines[i];
  EXPECT_EQ(c.ffprobe.calls().size(), c.names.size());
  // Every row, its artist and title from the file name, sorted by artist.
  const std::string csv = read_file(c.coll / "Kestrix_Audio_Catalog.csv");
  // Rows are sorted by artist, thus 00, 01, 02 across both folders, unlike the probe lines, which
  // finish folder A before B.
  for (int i = 0; i < 14; ++i) {
    EXPECT_NE(csv.find(fmt::format("Band {:02d},Unknown Album,", i)), std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(csv.find(fmt::format("Band {:02d},", i - 1)), csv.find(fmt::format("Band {:02d},", i)));
    }
  }
}

TEST(AudioCatalogCollection, ARunsSecondCatalogReusesTheRecordsOfUnchangedFiles) {
  FakeProbeCollection c;
  // The same answer serves all files: 61 seconds, 320 kbps, album and track but no artist or
  // title, so the rows still differ by file name.
  c.ffprobe.otherwise(test::FakeToolStep::prints(
      R"({"format": {"duration": "61", "bit_rate": "320000", "tags": {"album": "Record", "track": "3"}},)"
      R"( "streams": [{"codec_type": "audio", "codec_name": "mp3", "sample_rate": "44100"}]})"));
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog(c.coll.string()).has_value());
  const std::string uncached_csv = read_file(c.coll / "Kestrix_Audio_Catalog.csv");
  const std::string uncached_html = read_file(c.coll / "Kestrix_Audio_Catalog.html");
  ASSERT_EQ(c.ffprobe.calls().size(), c.names.size());

  ScopedAudioProbeCache run(std::make_shared<AudioProbeCache>());
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog(c.coll.string()).has_value());
  // A fresh cache starts empty, so the first run under it probes all 14 files again, 28 calls in
  // total. The next run must add none and still write the same bytes.
  EXPECT_EQ(c.ffprobe.calls().size(), 2 * c.names.size());
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog(c.coll.string()).has_value());
  EXPECT_EQ(c.ffprobe.calls().size(), 2 * c.names.size());
  EXPECT_EQ(read_file(c.coll / "Kestrix_Audio_Catalog.csv"), uncached_csv);
  EXPECT_EQ(read_file(c.coll / "Kestrix_Audio_Catalog.html"), uncached_html);

  // A file that grew is probed again, the others not.
  write_file(c.coll / "Music" / "A" / c.names[0], std::string(500, 'y'));
  ASSERT_TRUE(AudioCatalogEngine::generate_catalog(c.coll.string()).has_value());
  EXPECT_EQ(c.ffprobe.calls().size(), 2 * c.names.size() + 1);
  EXPECT_EQ(c.ffprobe.calls().back().back(), (c.coll / "Music" / "A" / c.names[0]).string());
}

}  // namespace
}  // namespace kestrix
