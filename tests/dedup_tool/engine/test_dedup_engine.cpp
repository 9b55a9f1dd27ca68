#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_hash_stages.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

// Pseudo-random bytes (xorshift), distinct for each seed.
std::string content(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ULL * (seed + 1);
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

struct Progress {
  std::string text;
  double pct;
};

// An engine with recording callbacks.
struct Harness {
  DedupEngineOptions opt;
  std::vector<std::string> logs;
  std::vector<Progress> progress;
  std::function<void(const std::string&)> on_log;
  std::function<void(const Progress&)> on_progress;

  explicit Harness(const test::TempDir& dir) {
    opt.dst_root = (dir / "dst").string();
    opt.log_cb = [this](const std::string& m) {
      logs.push_back(m);
      if (on_log) on_log(m);
    };
    opt.progress_cb = [this](const std::string& t, double p, const DedupMetrics&) {
      progress.push_back({t, p});
      if (on_progress) on_progress(progress.back());
    };
  }
  bool logged_starting(const std::string& prefix) const {
    for (const auto& l : logs) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }
};

const DedupFileRecord* find_record(const DedupEngine& e, const std::string& path) {
  for (const auto& r : e.run_state().all_files) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

std::vector<std::vector<std::string>> group_paths(const DedupEngine& e) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : e.run_state().exact_groups) {
    std::vector<std::string> paths;
    for (std::size_t i : g) paths.push_back(e.run_state().all_files[i].path);
    std::sort(paths.begin(), paths.end());
    out.push_back(paths);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(DedupEngine, ConstructorDerivesTheRunsOptions) {
  test::TempDir dir;
  fs::create_directories(dir / "src1");
  test::write_file(dir / "file.txt", "x");
  DedupEngineOptions opt;
  opt.source_dirs = {"", (dir / "src1/./").string(), (dir / "missing").string(), (dir / "file.txt").string(),
                     (dir / "src1").string()};
  opt.dst_root = (dir / "dst/sub/..").string();
  opt.min_file_size = -5;
  opt.allowed_exts = std::set<std::string>{".JPG", ".Png"};
  opt.locked_reference_dirs = std::set<std::string>{(dir / "src1/Ref/").string()};
  DedupEngine e(opt);
  EXPECT_EQ(e.source_dirs(), (std::vector<std::string>{(dir / "src1").string(), (dir / "src1").string()}));
  EXPECT_EQ(e.dst_root(), (dir / "dst").string());
  EXPECT_EQ(e.min_file_size(), 1);
  EXPECT_EQ(*e.allowed_exts(), (std::set<std::string>{".jpg", ".png"}));
  EXPECT_EQ(e.locked_refs(), (std::set<std::string>{(dir / "src1/Ref").string()}));
  EXPECT_EQ(e.manifest_dir(), (dir / "dst/_Kestrix_Dedup_Logs").string());
  EXPECT_EQ(e.dups_root(), (dir / "dst/Arquivos Duplicados").string());
  EXPECT_EQ(e.variants_root(), (dir / "dst/Possiveis_Versoes_Revisar").string());
  EXPECT_EQ(e.temp_junk_root(), (dir / "dst/_Lixo_Temporario").string());
  EXPECT_EQ(e.source_labels(), (std::map<int, std::string>{{0, "src1"}, {1, "src1_2"}}));
  EXPECT_TRUE(e.pause_event()->is_set());
  EXPECT_FALSE(e.cancel_event()->is_set());
  EXPECT_TRUE(e._is_in_locked_ref((dir / "src1/Ref/x.jpg").string()));
  EXPECT_FALSE(e._is_in_locked_ref((dir / "src1/Ref2/x.jpg").string()));
  EXPECT_TRUE(e._is_under_dst((dir / "dst").string()));
  EXPECT_FALSE(e._is_under_dst((dir / "dst2/x").string()));
  // No folder is made by the constructor.
  EXPECT_FALSE(fs::exists(dir / "dst"));

  opt.allowed_exts = std::set<std::string>{};
  opt.manifest_dir = (dir / "logs").string();
  DedupEngine e2(opt);
  EXPECT_FALSE(e2.allowed_exts().has_value());
  EXPECT_EQ(e2.manifest_dir(), (dir / "logs").string());

  opt.dst_root = "";
  EXPECT_THROW(DedupEngine{opt}, InvalidArgumentError);
  opt.dst_root = "  ";
  EXPECT_THROW(DedupEngine{opt}, InvalidArgumentError);
}

TEST(DedupEngine, CancelBeforeRunScansNothingButOpensTheCache) {
  test::TempDir dir;
  put(dir / "src/a.jpg", "aaaa");
  put(dir / "src/b.jpg", "aaaa");
  for (bool use_cache : {true, false}) {
    Harness h(dir);
    h.opt.source_dirs = {(dir / "src").string()};
    h.opt.use_hash_cache = use_cache;
    h.opt.manifest_dir = (dir / (use_cache ? "logs_on" : "logs_off")).string();
    h.opt.cancel_event = std::make_shared<platform::Event>();
    h.opt.cancel_event->set();
    DedupEngine e(h.opt);
    const DedupMetrics m = e.run();
    EXPECT_TRUE(m.cancelled);
    EXPECT_EQ(m.total_scanned, 0);
    EXPECT_EQ(m.manifest_path, "");
    EXPECT_EQ(m.csv_report_path, "");
    EXPECT_EQ(m.html_report_path, "");
    EXPECT_TRUE(m.dry_run);
    ASSERT_EQ(h.logs.size(), 1u);
    EXPECT_EQ(h.logs[0], "\U0001F50E Est\u00e1gio 1/4: Varrendo 1 pasta(s) de origem...");
    ASSERT_EQ(h.progress.size(), 1u);
    EXPECT_EQ(h.progress[0].text, "Est\u00e1gio 1/4: Varrendo arquivos...");
    EXPECT_EQ(h.progress[0].pct, 5.0);
    EXPECT_EQ(fs::exists(dir / (use_cache ? "logs_on" : "logs_off") / "dedup_hash_cache.db"), use_cache);
  }
}

TEST(DedupEngine, NoUsableSourceAndAnUnopenableCache) {
  test::TempDir dir;
  // A file where the log folder should be: the cache cannot open, the run goes on without it.
  fs::create_directories(dir / "dst");
  test::write_file(dir / "dst" / "_Kestrix_Dedup_Logs", "a file where the log folder should be");
  Harness h(dir);
  h.opt.source_dirs = {(dir / "nothing").string()};
  DedupEngine e(h.opt);
  const DedupMetrics m = e.run();
  EXPECT_FALSE(m.cancelled);
  EXPECT_EQ(m.total_scanned, 0);
  ASSERT_GE(h.logs.size(), 2u);
  EXPECT_TRUE(h.logs[0].starts_with("\u26A0\uFE0F Cache SQLite indispon\u00edvel (seguindo sem cache): ")) << h.logs[0];
  EXPECT_EQ(h.logs[1], "\U0001F50E Est\u00e1gio 1/4: Varrendo 0 pasta(s) de origem...");

  // A file where the destination root should be: the closing block cannot make it and says so.
  test::TempDir other;
  test::write_file(other / "dst", "a file where the destination should be");
  Harness h2(other);
  h2.opt.source_dirs = {(other / "nothing").string()};
  DedupEngine e2(h2.opt);
  EXPECT_THROW(e2.run(), OSError);
}

// The generated tree of the issue.
TEST(DedupEngine, GeneratedTreeCaseLinksHardLinksPrehashPairFifoAndNestedLock) {
  test::TempDir dir;
  const fs::path A = dir / "A";
  put(A / "A.jpg", content(5000, 1));
  put(A / "a.jpg", content(5000, 1));  // differs from A.jpg only in case: both scanned
  put(A / "h1.jpg", content(7000, 2));
  fs::create_hard_link(A / "h1.jpg", A / "h2.jpg");  // one file under two names
  std::string p1 = content(16385, 3);
  std::string p2 = p1;
  p2[8192] = static_cast<char>(p2[8192] ^ 0x33);
  put(A / "p1.jpg", p1);
  put(A / "p2.jpg", p2);
  ASSERT_EQ(::mkfifo((A / "x.jpg").c_str(), 0600), 0);
  put(A / "sub/s1.jpg", content(3000, 4));
  put(A / "sub/deeper/s2.jpg", content(3000, 4));
  fs::create_directory_symlink(A, dir / "A_link");

  Harness h(dir);
  h.opt.source_dirs = {A.string(), (dir / "A_link").string(), (A / "sub").string()};
  h.opt.locked_reference_dirs = std::set<std::string>{(A / "sub").string()};
  DedupEngine e(h.opt);
  auto started = std::chrono::steady_clock::now();
  const DedupMetrics m = e.run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // the FIFO never blocks
  EXPECT_FALSE(m.cancelled);
  EXPECT_EQ(m.errors, 0);

  ASSERT_NE(find_record(e, (A / "A.jpg").string()), nullptr);
  ASSERT_NE(find_record(e, (A / "a.jpg").string()), nullptr);
  EXPECT_NE(find_record(e, (A / "h1.jpg").string()), nullptr);
  EXPECT_EQ(find_record(e, (A / "h2.jpg").string()), nullptr);
  EXPECT_EQ(find_record(e, (A / "x.jpg").string()), nullptr);
  // Nothing through the linked source: every file there was reached already.
  for (const auto& r : e.run_state().all_files) EXPECT_EQ(r.src_idx, 0) << r.path;
  EXPECT_EQ(m.total_scanned, 7);  // A.jpg, a.jpg, h1, p1, p2, s1, s2

  // The sub-tree of the locked reference is locked, though source A reached it first.
  for (const char* p : {"sub/s1.jpg", "sub/deeper/s2.jpg"}) {
    const DedupFileRecord* r = find_record(e, (A / p).string());
    ASSERT_NE(r, nullptr) << p;
    EXPECT_TRUE(r->locked) << p;
  }
  EXPECT_FALSE(find_record(e, (A / "A.jpg").string())->locked);

  // The pair differing at offset 8192 shares the pre-hash; the full hash parts it.
  const DedupFileRecord* r1 = find_record(e, (A / "p1.jpg").string());
  const DedupFileRecord* r2 = find_record(e, (A / "p2.jpg").string());
  EXPECT_EQ(r1->prehash, r2->prehash);
  EXPECT_FALSE(r1->sha256.empty());
  EXPECT_NE(r1->sha256, r2->sha256);

  EXPECT_EQ(group_paths(e), (std::vector<std::vector<std::string>>{
                                {(A / "A.jpg").string(), (A / "a.jpg").string()},
                                {(A / "sub/deeper/s2.jpg").string(), (A / "sub/s1.jpg").string()}}));
  EXPECT_TRUE(h.logged_starting("\U0001F4E6 Encontrados 2 grupos de duplicatas exatas."));
  // The hard-linked file had no partner left: it was never read.
  EXPECT_TRUE(find_record(e, (A / "h1.jpg").string())->prehash.empty());
}

TEST(DedupEngine, StageOneFiltersCountsAndRows) {
  test::TempDir dir;
  const fs::path S = dir / ".hidden_source";  // a source's own name is never tested
  put(S / "prog.exe", "MZ");                  // a program file in the source itself: walked
  put(S / "keep/one.jpg", "1234567890");
  put(S / "keep/two.jpg", "1234567890");
  put(S / "keep/three.jpg", "abcdefghij");
  put(S / "keep/big.jpg", std::string(20, 'z'));
  put(S / "keep/empty.jpg", "");
  put(S / "keep/Thumbs.db", "junk");
  put(S / "keep/~$Budget.xlsx", "tmp");
  put(S / "keep/old.TMP", "tmp2");
  put(S / "keep/noext", "1234567890");
  put(S / "Games/Bin.dll", "x");
  put(S / "Games/setup.EXE", "x");
  put(S / "Games/pic.jpg", "1234567890");
  put(S / "NODE_MODULES/pic.jpg", "1234567890");
  put(S / ".cache/pic.jpg", "1234567890");
  put(S / "dst_inside/pic.jpg", "1234567890");
  put(dir / "elsewhere/pic.jpg", "1234567890");
  fs::create_directory_symlink(dir / "elsewhere", S / "linked");
  fs::create_symlink(S / "keep/one.jpg", S / "keep/link.jpg");

  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.dst_root = (S / "dst_inside").string();
  h.opt.use_hash_cache = false;
  DedupEngine e(h.opt);
  DedupMetrics m = e.run();
  // one, two, three, big, empty, noext, prog.exe: the link, the junk and the temp files are not counted.
  EXPECT_EQ(m.total_scanned, 7);
  EXPECT_EQ(m.zero_byte_skipped, 1);
  EXPECT_EQ(m.software_dirs_skipped, 1);
  EXPECT_FALSE(m.cloud_only_skipped.has_value());
  const auto& st = e.run_state();
  ASSERT_EQ(st.temp_junk_files.size(), 2u);
  EXPECT_EQ(st.temp_junk_files[0].path, (S / "keep/old.TMP").string());  // 'o' < '~'
  EXPECT_EQ(st.temp_junk_files[1].path, (S / "keep/~$Budget.xlsx").string());
  EXPECT_EQ(st.protected_sw_roots, (std::set<std::string>{(S / "Games").string()}));
  // The scan's rows come first; the later stages' rows follow them.
  ASSERT_GE(st.csv_rows.size(), 2u);
  EXPECT_EQ(st.csv_rows[0].action, "SKIPPED_SOFTWARE_DIR");
  EXPECT_EQ(st.csv_rows[0].moved_from_path, (S / "Games").string());
  EXPECT_EQ(st.csv_rows[0].moved_to_or_detail, "Trigger: Bin.dll");
  EXPECT_EQ(st.csv_rows[1].action, "SKIPPED_SYMLINK_OR_JUNCTION");
  EXPECT_EQ(st.csv_rows[1].category, "PROTECTED");
  EXPECT_EQ(st.csv_rows[1].moved_from_path, (S / "linked").string());
  EXPECT_EQ(st.csv_rows[1].moved_to_or_detail, "NTFS Reparse/Symlink");
  EXPECT_TRUE(h.logged_starting("\U0001F6E1\uFE0F Pasta de software protegida (Bin.dll): " + (S / "Games").string()));
  // Candidates of one size: one, two, three, noext (10 bytes).
  EXPECT_EQ(st.size_candidates.size(), 4u);
  EXPECT_TRUE(h.logged_starting("\u2714 Est\u00e1gio 1: 7 arquivos (62 B). Candidatos mesmo tamanho: 4 | "
                                "Tempor\u00e1rios detectados: 2."));
  EXPECT_EQ(group_paths(e), (std::vector<std::vector<std::string>>{
                                {(S / "keep/noext").string(), (S / "keep/one.jpg").string(),
                                 (S / "keep/two.jpg").string()}}));

  // A category filter drops files without an extension uncounted; the software test can be off;
  // a minimum size keeps a file of exactly that size.
  Harness h2(dir);
  h2.opt.source_dirs = {S.string()};
  h2.opt.dst_root = (S / "dst_inside").string();
  h2.opt.use_hash_cache = false;
  h2.opt.allowed_exts = std::set<std::string>{".jpg"};
  h2.opt.protect_software_dirs = false;
  h2.opt.min_file_size = 20;
  DedupEngine e2(h2.opt);
  m = e2.run();
  EXPECT_EQ(m.software_dirs_skipped, 0);
  EXPECT_EQ(m.total_scanned, 6);  // one, two, three, big, empty, Games/pic
  ASSERT_EQ(e2.run_state().all_files.size(), 1u);
  EXPECT_EQ(e2.run_state().all_files[0].path, (S / "keep/big.jpg").string());
}

TEST(DedupEngine, CloudPlaceholdersUnlistableFoldersAndVanishedFiles) {
  test::TempDir dir;
  const fs::path S = dir / "src";
  for (int i = 0; i < 7; ++i) put(S / ("cloud" + std::to_string(i) + ".jpg"), "cc");
  put(S / "locked_out/a.jpg", "x");
  put(S / "vanish/gone.jpg", "x");
  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.use_hash_cache = false;
  h.opt.seams.is_cloud_only = [](const std::string& p) { return p.find("cloud") != std::string::npos; };
  h.opt.seams.before_list = [&](const std::string& p) {
    return p.ends_with("locked_out") ? std::make_error_code(std::errc::permission_denied) : std::error_code();
  };
  h.opt.seams.after_list = [&](const std::string& p) {
    if (p.ends_with("vanish")) fs::remove(S / "vanish/gone.jpg");
  };
  DedupEngine e(h.opt);
  test::CaptureStderr err;
  const DedupMetrics m = e.run();
  const std::string stderr_text = err.text();
  EXPECT_EQ(m.cloud_only_skipped, 7);
  EXPECT_EQ(m.errors, 1);
  int cloud_lines = 0;
  for (const auto& l : h.logs) cloud_lines += l.starts_with("\u2601\uFE0F Arquivo somente na nuvem ignorado") ? 1 : 0;
  EXPECT_EQ(cloud_lines, 5);
  int cloud_rows = 0;
  for (const auto& r : e.run_state().csv_rows) {
    if (r.action == "SKIPPED_CLOUD_ONLY") {
      ++cloud_rows;
      EXPECT_EQ(r.size_bytes, 2);
      EXPECT_EQ(r.category, "CLOUD_PLACEHOLDER");
      EXPECT_EQ(r.moved_to_or_detail, "Arquivo n\u00e3o baixado localmente");
    }
  }
  EXPECT_EQ(cloud_rows, 7);
  EXPECT_NE(stderr_text.find("[DEDUP SCAN LIST WARNING] Cannot list '" + (S / "locked_out").string() + "': "),
            std::string::npos)
      << stderr_text;
  // Right after the stage's summary line.
  auto summary = std::find_if(h.logs.begin(), h.logs.end(),
                              [](const std::string& l) { return l.starts_with("\u2714 Est\u00e1gio 1:"); });
  ASSERT_NE(summary, h.logs.end());
  ASSERT_NE(summary + 1, h.logs.end());
  EXPECT_EQ(*(summary + 1), "\u26A0\uFE0F Est\u00e1gio 1: 1 pasta(s) n\u00e3o puderam ser lidas.");
}

// A file named like the staging file of a copy that a running process makes (pid 1 always runs)
// may be a user's: it is never compared or moved, and it is reported as passed over, so that it
// is not left out unseen.
TEST(DedupEngine, AStagingNamedFileIsPassedOverWithASkippedRow) {
  test::TempDir dir;
  const fs::path S = dir / "src";
  put(S / "x.jpg", "1234567890");
  put(S / "x.jpg.staging_1_0.tmp", "1234567890");
  put(S / "y.jpg.staging_dedup_1_3.tmp", "abc");
  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.use_hash_cache = false;
  DedupEngine e(h.opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(m.total_scanned, 1);
  EXPECT_TRUE(group_paths(e).empty());
  std::vector<std::pair<std::string, std::int64_t>> skipped;
  for (const auto& r : e.run_state().csv_rows) {
    if (r.action != "SKIPPED_STAGING_FILE") continue;
    EXPECT_EQ(r.category, "PROTECTED");
    EXPECT_FALSE(r.moved_to_or_detail.empty());
    skipped.emplace_back(r.moved_from_path, r.size_bytes);
  }
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::int64_t>>{
                         {(S / "x.jpg.staging_1_0.tmp").string(), 10}, {(S / "y.jpg.staging_dedup_1_3.tmp").string(), 3}}));
  EXPECT_TRUE(fs::exists(S / "x.jpg.staging_1_0.tmp"));
  EXPECT_TRUE(fs::exists(S / "y.jpg.staging_dedup_1_3.tmp"));
}

// 750 files of sizes met once, and 250 files of 20000 bytes of which 60 share head and tail
// (30 identical pairs that differ from each other in the middle).
fs::path make_progress_tree(const test::TempDir& dir) {
  const fs::path S = dir / "src";
  for (int i = 0; i < 750; ++i) put(S / "unique" / ("g" + std::to_string(i / 50)) / ("u" + std::to_string(i) + ".bin"), std::string(i + 1, 'u'));
  const std::string base = content(20000, 9);
  for (int i = 0; i < 250; ++i) {
    std::string c = i < 60 ? base : content(20000, 100 + i);
    if (i < 60) c[10000 + i / 2] = static_cast<char>(c[10000 + i / 2] ^ 0x7F);
    put(S / "same" / ("s" + std::to_string(i) + ".bin"), c);
  }
  return S;
}

TEST(DedupEngine, ProgressScaleCacheAndSecondRun) {
  test::TempDir dir;
  const fs::path S = make_progress_tree(dir);
  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.seams.logical_cpus = [] { return 3u; };
  DedupMetrics m;
  {
    DedupEngine e(h.opt);
    m = e.run();
    EXPECT_EQ(e.run_state().exact_groups.size(), 30u);
  }
  EXPECT_EQ(m.total_scanned, 1000);
  EXPECT_EQ(m.cache_hits, 0);
  EXPECT_EQ(m.cache_misses, 250);
  std::vector<std::pair<std::string, double>> seen;
  for (const auto& p : h.progress) seen.emplace_back(p.text, std::round(p.pct * 100.0) / 100.0);
  const std::vector<std::pair<std::string, double>> expected = {
      {"Est\u00e1gio 1/4: Varrendo arquivos...", 5.0},
      {"Est\u00e1gio 1/4: 500 arquivos...", 15.0},
      {"Est\u00e1gio 1/4: 1,000 arquivos...", 15.0},
      {"Est\u00e1gio 2/4: Pr\u00e9-hash 100/250", 30.0},
      {"Est\u00e1gio 2/4: Pr\u00e9-hash 200/250", 40.0},
      {"Est\u00e1gio 2/4: Pr\u00e9-hash 250/250", 45.0},
      {"Est\u00e1gio 3/4: SHA-256 25/60", 56.67},
      {"Est\u00e1gio 3/4: SHA-256 50/60", 68.33},
      {"Est\u00e1gio 3/4: SHA-256 60/60", 73.0},
      {"Est\u00e1gio 4/4: Removendo subpastas vazias...", 86.0},
      {"Conclu\u00eddo!", 100.0},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(h.logged_starting("\u26A1 Est\u00e1gio 2/4: Pr\u00e9-hash 16 KB em 250 arquivos (0 do cache)..."));
  EXPECT_TRUE(h.logged_starting("\U0001F510 Est\u00e1gio 3/4: Calculando SHA-256 completo de 60 arquivos..."));

  // Second run on the same destination: everything comes from the cache, nothing is read.
  Harness h2(dir);
  h2.opt.source_dirs = {S.string()};
  DedupEngine e2(h2.opt);
  const DedupMetrics m2 = e2.run();
  EXPECT_EQ(m2.cache_hits, 250);
  EXPECT_EQ(m2.cache_misses, 0);
  EXPECT_FALSE(h2.logged_starting("\u26A1"));
  EXPECT_FALSE(h2.logged_starting("\U0001F510"));
  EXPECT_EQ(e2.run_state().exact_groups.size(), 30u);
  // Two runs form the same groups in the same order.
  Harness h3(dir);
  h3.opt.source_dirs = {S.string()};
  h3.opt.use_hash_cache = false;
  DedupEngine e3(h3.opt);
  e3.run();
  DedupEngine e4(h3.opt);
  e4.run();
  ASSERT_EQ(e3.run_state().exact_groups.size(), 30u);
  for (std::size_t g = 0; g < 30; ++g) {
    EXPECT_EQ(e3.run_state().all_files[e3.run_state().exact_groups[g][0]].path,
              e4.run_state().all_files[e4.run_state().exact_groups[g][0]].path);
  }
}

// A cached pre-hash without a cached full hash: the file is not read in Stage 2, and is read
// in Stage 3 because its pre-hash group has company. Without a cache nothing is a hit and
// every computed pre-hash is a miss.
TEST(DedupEngine, CachedPrehashWithoutFullHashIsReadOnlyInStageThree) {
  test::TempDir dir;
  const fs::path S = dir / "src";
  put(S / "a.bin", content(30000, 5));
  put(S / "b.bin", content(30000, 5));
  put(S / "c.bin", content(30000, 6));  // same size, another content
  const std::string logs = (dir / "logs").string();
  {
    PersistentHashCache cache(logs + "/" + DEDUP_CACHE_FILE);
    for (const char* name : {"a.bin", "b.bin"}) {
      struct stat st {};
      ASSERT_EQ(::stat((S / name).c_str(), &st), 0);
      const CacheFileKey k{(S / name).string(), st.st_size,
                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                           static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      cache.put(k, std::string(64, '7'), "");  // a pre-hash the files do not have: proof it was not read
    }
  }
  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.manifest_dir = logs;
  DedupEngine e(h.opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(m.cache_hits, 2);
  EXPECT_EQ(m.cache_misses, 1);  // c.bin
  EXPECT_TRUE(h.logged_starting("\u26A1 Est\u00e1gio 2/4: Pr\u00e9-hash 16 KB em 1 arquivos (2 do cache)..."));
  EXPECT_TRUE(h.logged_starting("\U0001F510 Est\u00e1gio 3/4: Calculando SHA-256 completo de 2 arquivos..."));
  EXPECT_EQ(find_record(e, (S / "a.bin").string())->prehash, std::string(64, '7'));
  EXPECT_EQ(group_paths(e), (std::vector<std::vector<std::string>>{{(S / "a.bin").string(), (S / "b.bin").string()}}));

  Harness h2(dir);
  h2.opt.source_dirs = {S.string()};
  h2.opt.use_hash_cache = false;
  DedupEngine e2(h2.opt);
  const DedupMetrics m2 = e2.run();
  EXPECT_EQ(m2.cache_hits, 0);
  EXPECT_EQ(m2.cache_misses, 3);
  EXPECT_EQ(group_paths(e2), group_paths(e));
}

TEST(DedupEngine, WorkerCounts) {
  EXPECT_EQ(prehash_workers(1), 2u);
  EXPECT_EQ(prehash_workers(4), 4u);
  EXPECT_EQ(prehash_workers(32), 8u);
  EXPECT_EQ(full_hash_workers(1), 2u);
  EXPECT_EQ(full_hash_workers(32), 6u);
}

TEST(DedupEngine, UnreadableFileInStageThreeIsAnErrorAndInNoGroup) {
  test::TempDir dir;
  const fs::path S = dir / "src";
  put(S / "a.bin", content(50000, 1));
  put(S / "b.bin", content(50000, 1));
  put(S / "c.bin", content(50000, 1));
  Harness h(dir);
  h.opt.source_dirs = {S.string()};
  h.opt.use_hash_cache = false;
  h.opt.seams.rotational_probe = [](std::uint64_t) { return std::optional<bool>(true); };  // one read at a time
  // Once the pre-hashes are done, one file goes away before its full read.
  h.on_log = [&](const std::string& l) {
    if (l.starts_with("\U0001F510")) fs::remove(S / "b.bin");
  };
  DedupEngine e(h.opt);
  test::CaptureStderr err;
  const DedupMetrics m = e.run();
  err.text();
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(group_paths(e), (std::vector<std::vector<std::string>>{{(S / "a.bin").string(), (S / "c.bin").string()}}));
}

// A cancel in each stage: the record says cancelled, nothing of a later stage follows, the
// stored digests stay, and no pool thread outlives the engine.
TEST(DedupEngine, CancelInEachStage) {
  test::TempDir dir;
  const fs::path S = make_progress_tree(dir);
  struct Case {
    const char* stage;
    const char* trigger;    // the log line (or progress text) on which the cancel is set
    const char* forbidden;  // what must not follow
  };
  const std::size_t threads_before = thread_count();
  int n = 0;
  for (const Case& c : {Case{"scan", "Est\u00e1gio 1/4: 500", "\u2714 Est\u00e1gio 1"},
                        Case{"prehash", "\u26A1", "\U0001F510"},
                        Case{"prehash after 100", "Est\u00e1gio 2/4: Pr\u00e9-hash 100/", "\U0001F510"},
                        Case{"full", "\U0001F510", "\U0001F4E6 Encontrados"}}) {
    const std::string logs_dir = (dir / ("logs" + std::to_string(n++))).string();
    auto cancel = std::make_shared<platform::Event>();
    Harness h(dir);
    h.opt.source_dirs = {S.string()};
    h.opt.cancel_event = cancel;
    h.opt.manifest_dir = logs_dir;
    h.on_log = [&](const std::string& l) {
      if (l.starts_with(c.trigger)) cancel->set();
    };
    h.on_progress = [&](const Progress& p) {
      if (p.text.starts_with(c.trigger)) cancel->set();
    };
    {
      DedupEngine e(h.opt);
      const DedupMetrics m = e.run();
      EXPECT_TRUE(m.cancelled) << c.stage;
      EXPECT_FALSE(h.logged_starting(c.forbidden)) << c.stage;
      EXPECT_TRUE(e.run_state().exact_groups.empty()) << c.stage;
      // Nothing is reported after the cancel was seen.
      if (std::string(c.stage).starts_with("prehash")) {
        for (const auto& p : h.progress) EXPECT_FALSE(p.text.starts_with("Est\u00e1gio 3/4")) << c.stage;
        EXPECT_EQ(m.total_scanned, 1000);
      }
      if (std::string(c.stage) == "scan") {
        // Seen at the next folder (folders of 50 files here).
        EXPECT_GE(m.total_scanned, 500);
        EXPECT_LE(m.total_scanned, 550);
      }
    }
    EXPECT_EQ(thread_count(), threads_before) << c.stage;
    if (std::string(c.stage) == "prehash after 100") {
      // The hundred pre-hashes taken before the cancel stay in the cache (committed at close).
      SQLite::Database db(logs_dir + "/dedup_hash_cache.db", SQLite::OPEN_READONLY);
      EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM hash_cache WHERE prehash <> ''").getInt(), 100) << c.stage;
    }
    if (std::string(c.stage) == "full") {
      // The 250 pre-hashes of Stage 2 stay in the cache.
      SQLite::Database db(logs_dir + "/dedup_hash_cache.db", SQLite::OPEN_READONLY);
      EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM hash_cache WHERE prehash <> ''").getInt(), 250) << c.stage;
    }
  }
}

// What a run must find from its sources, taken in priority order: each source walked depth
// first (a folder's files, then its sub-folders, each in name order), a path or a file
// (device and inode) met before taken once, empty files left out.
std::vector<std::pair<std::string, int>> expected_records(const std::vector<fs::path>& sources) {
  std::vector<std::pair<std::string, int>> out;
  std::set<std::string> seen_paths;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_files;
  std::function<void(const fs::path&, const fs::path&, int)> walk = [&](const fs::path& shown, const fs::path& real,
                                                                       int src) {
    std::vector<std::string> files, dirs;
    for (const auto& e : fs::directory_iterator(real)) {
      const std::string name = e.path().filename().string();
      if (e.is_symlink()) continue;
      (e.is_directory() ? dirs : files).push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (const std::string& f : files) {
      const std::string p = (shown / f).string();
      struct stat st {};
      if (::lstat((real / f).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!seen_paths.insert(p).second) continue;
      if (!seen_files.insert({st.st_dev, st.st_ino}).second) continue;
      if (st.st_size > 0) out.emplace_back(p, src);
    }
    for (const std::string& d : dirs) {
      if (d == "blocked") continue;  // made unlistable through the seam
      walk(shown / d, real / d, src);
    }
  };
  for (std::size_t i = 0; i < sources.size(); ++i) walk(sources[i], fs::canonical(sources[i]), static_cast<int>(i));
  return out;
}

// Six sources overlapping each other (a symlinked one, a nested one, an unlistable folder): the
// records come in priority order, each source in its walk order, and two runs agree.
TEST(DedupEngine, OverlappingSourcesAreTakenInPriorityAndWalkOrder) {
  test::TempDir dir;
  std::vector<fs::path> sources;
  for (int s = 0; s < 5; ++s) {
    const fs::path S = dir / ("S" + std::to_string(s));
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 6; ++f) {
        // Every file has a twin in the next source, so the groups span the sources.
        put(S / ("d" + std::to_string(d)) / ("deeper" + std::to_string(f % 2)) / ("f" + std::to_string(f) + ".jpg"),
            content(100 + 10 * d + f, static_cast<unsigned>(s / 2 * 100 + d * 10 + f)));
      }
      put(S / ("d" + std::to_string(d)) / "empty.jpg", "");
    }
    sources.push_back(S);
  }
  put(dir / "S2/blocked/hidden.jpg", "never listed");
  fs::create_directory_symlink(dir / "S1", dir / "S1_again");  // the whole of S1 once more
  std::vector<std::string> given;
  for (const fs::path& p : sources) given.push_back(p.string());
  given.insert(given.begin() + 3, (dir / "S1_again").string());
  given.push_back((dir / "S0/d1").string());  // nested in a source met before
  std::vector<fs::path> given_paths(given.begin(), given.end());

  const std::size_t threads_before = thread_count();
  std::vector<std::string> first_order;
  for (int round = 0; round < 2; ++round) {
    Harness h(dir);
    h.opt.source_dirs = given;
    h.opt.use_hash_cache = false;
    h.opt.seams.before_list = [](const std::string& p) {
      return p.ends_with("/blocked") ? std::make_error_code(std::errc::permission_denied) : std::error_code();
    };
    DedupEngine e(h.opt);
    test::CaptureStderr err;
    const DedupMetrics m = e.run();
    const std::string stderr_text = err.text();
    EXPECT_FALSE(m.cancelled);
    EXPECT_EQ(thread_count(), threads_before);  // no hashing thread left
    std::vector<std::pair<std::string, int>> got;
    for (const auto& r : e.run_state().all_files) got.emplace_back(r.path, r.src_idx);
    EXPECT_EQ(got, expected_records(given_paths));
    EXPECT_EQ(m.total_scanned, 5 * 4 * 7);
    EXPECT_EQ(m.zero_byte_skipped, 5 * 4);
    // S0 and S1 hold the same contents, and S2 and S3: 24 groups of two each; S4 has no twin.
    EXPECT_EQ(e.run_state().exact_groups.size(), 48u);
    EXPECT_NE(stderr_text.find("[DEDUP SCAN LIST WARNING] Cannot list '" + (dir / "S2/blocked").string() + "': "),
              std::string::npos)
        << stderr_text;
    EXPECT_TRUE(h.logged_starting("\u26A0\uFE0F Est\u00e1gio 1: 1 pasta(s) n\u00e3o puderam ser lidas."));
    std::vector<std::string> order;
    for (const auto& [p, src] : got) order.push_back(p);
    if (round == 0) first_order = order;
    EXPECT_EQ(order, first_order) << "round " << round;
  }
}

// A cancel seen while a later source is taken: the scan ends at the next folder and no
// thread is left once the run has returned.
TEST(DedupEngine, CancelWhileALaterSourceIsTaken) {
  test::TempDir dir;
  std::vector<std::string> sources;
  for (int s = 0; s < 4; ++s) {
    const fs::path S = dir / ("S" + std::to_string(s));
    for (int i = 0; i < 300; ++i) {
      put(S / ("g" + std::to_string(i / 50)) / ("u" + std::to_string(i) + ".bin"), std::string(s * 300 + i + 1, 'u'));
    }
    sources.push_back(S.string());
  }
  const std::size_t threads_before = thread_count();
  auto cancel = std::make_shared<platform::Event>();
  Harness h(dir);
  h.opt.source_dirs = sources;
  h.opt.cancel_event = cancel;
  h.opt.use_hash_cache = false;
  h.on_progress = [&](const Progress& p) {
    if (p.text == "Est\u00e1gio 1/4: 1,000 arquivos...") cancel->set();
  };
  DedupEngine e(h.opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_TRUE(m.cancelled);
  EXPECT_GE(m.total_scanned, 1000);
  EXPECT_LE(m.total_scanned, 1050);  // folders of 50 files
  EXPECT_FALSE(h.logged_starting("\u2714 Est\u00e1gio 1"));
  for (const auto& r : e.run_state().all_files) EXPECT_LE(r.src_idx, 3);
  EXPECT_EQ(e.run_state().all_files.back().src_idx, 3);
}

TEST(DedupEngine, PausedRunWaitsAndSeesACancel) {
  test::TempDir dir;
  put(dir / "src/a.jpg", "a");
  Harness h(dir);
  h.opt.source_dirs = {(dir / "src").string()};
  h.opt.use_hash_cache = false;
  h.opt.pause_event = std::make_shared<platform::Event>();  // cleared: paused
  h.opt.cancel_event = std::make_shared<platform::Event>();
  DedupEngine e(h.opt);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    h.opt.cancel_event->set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const DedupMetrics m = e.run();
  const auto waited = std::chrono::steady_clock::now() - t0;
  canceller.join();
  EXPECT_TRUE(m.cancelled);
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_EQ(m.total_scanned, 0);
  EXPECT_EQ(h.logs.size(), 1u);  // it waited at the first check point: nothing was scanned

  // Paused, then resumed: the run completes.
  Harness h2(dir);
  h2.opt.source_dirs = {(dir / "src").string()};
  h2.opt.use_hash_cache = false;
  h2.opt.pause_event = std::make_shared<platform::Event>();
  DedupEngine e2(h2.opt);
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    h2.opt.pause_event->set();
  });
  const DedupMetrics m2 = e2.run();
  resumer.join();
  EXPECT_FALSE(m2.cancelled);
  EXPECT_EQ(m2.total_scanned, 1);
}

}  // namespace
}  // namespace kestrix::dedup
