/*
 * Checks the logic behind the duplicate finder's window through plain values, with no window
 * opened: colour palettes, the ordered source list, the check before a start, and the options and
 * texts of a run. The list tests drive one object through a chain of changes, so each expectation
 * there depends on the calls before it. The start check is tested twice, on fixed Windows paths
 * and on real folders in a temporary directory. The displayed Portuguese texts are compared
 * character for character, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/dedup_tool/dedup_window/dedup_run_control.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_source_list.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window_tables.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

// A fixed current folder keeps the Windows path cases independent of the machine and directory the
// tests run in.
CurrentDirs win_cwd() {
  CurrentDirs c;
  c.current = "C:\\Users\\Ana";
  return c;
}

// Relative sources are resolved against this folder: "Backup" becomes "/home/ana/Backup".
CurrentDirs posix_cwd() {
  CurrentDirs c;
  c.current = "/home/ana";
  return c;
}

TEST(DedupWindowTables, PalettesAndThemeMap) {
  // ASSERT ends the test here on a wrong count, before the indexing below could read past the end.
  ASSERT_EQ(dedup_palettes().size(), 3u);
  EXPECT_EQ(dedup_palettes()[0].name(), "Dark Studio");
  EXPECT_EQ(dedup_palettes()[1].name(), "Light Glacial");
  EXPECT_EQ(dedup_palettes()[2].name(), "Soft Metal");
  // Rows follow the palette order and columns follow DEDUP_PALETTE_KEYS, so reordering either
  // means reordering this table. Values are compared as text, letter case included: "#94A3B8" and
  // "#94a3b8" in the first row are not interchangeable.
  const std::vector<std::vector<std::string>> expected = {
      {"#090A0F", "#151926", "#0F111A", "#0284C7", "#10B981", "#F59E0B", "#DC2626", "#F8FAFC", "#94A3B8", "#94a3b8",
       "#FFFFFF", "#080b11", "#e2e8f0"},
      {"#F0F9FF", "#FFFFFF", "#F8FAFC", "#0284C7", "#059669", "#C2410C", "#E11D48", "#082F49", "#0369A1", "#475569",
       "#FFFFFF", "#f1f7fd", "#0f172a"},
      {"#CBD5E1", "#F8FAFC", "#FFFFFF", "#1D4ED8", "#15803D", "#B45309", "#DC2626", "#0F172A", "#334155", "#475569",
       "#FFFFFF", "#e2e8f0", "#0f172a"},
  };
  for (std::size_t p = 0; p < 3; ++p) {
    const auto& colours = dedup_palettes()[p].colours();
    ASSERT_EQ(colours.size(), 13u);
    for (std::size_t k = 0; k < 13; ++k) {
      EXPECT_EQ(colours[k].first, DEDUP_PALETTE_KEYS[k]);
      EXPECT_EQ(colours[k].second, expected[p][k]) << dedup_palettes()[p].name() << " " << colours[k].first;
    }
  }
  EXPECT_EQ(find_dedup_palette("Soft Metal")->at("log_bg"), "#e2e8f0");
  // An unknown name gives a null pointer, so a caller must test the result before using it.
  EXPECT_EQ(find_dedup_palette("Nope"), nullptr);
  // Short names map to full palette names, full names map to themselves, and unknown or empty
  // input falls back to "Dark Studio".
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"Dark", "Dark Studio"},
                                                                         {"Glacial", "Light Glacial"},
                                                                         {"Metal", "Soft Metal"},
                                                                         {"Soft Metal", "Soft Metal"},
                                                                         {"Light Glacial", "Light Glacial"},
                                                                         {"Neon", "Dark Studio"},
                                                                         {"", "Dark Studio"}}) {
    EXPECT_EQ(dedup_theme_from_main(in), out) << in;
  }
}

TEST(DedupSourceListModel, MarkersMovesLocksAndRemovals) {
  DedupSourceList list(PathStyle::posix, posix_cwd());
  EXPECT_TRUE(list.lines().empty());
  EXPECT_TRUE(list.add("/a/Fotos"));
  EXPECT_EQ(list.lines(), (std::vector<std::string>{"1. /a/Fotos [MESTRE #1]"}));
  EXPECT_FALSE(list.add("/a/Fotos/"));   // the same folder
  EXPECT_FALSE(list.add("/a/./Fotos"));
  EXPECT_FALSE(list.add(""));            // a cancelled chooser
  EXPECT_TRUE(list.add("/a/fotos"));     // another folder on POSIX: case is kept
  EXPECT_TRUE(list.add("Backup"));       // relative: made absolute
  EXPECT_TRUE(list.add("/a/Fotos/2019"));  // a subfolder is a new line
  // Indexes start at 0 while the numbers shown start at 1, so index 2 is the line that begins with
  // "3.".
  EXPECT_EQ(list.source_dirs()[2], "/home/ana/Backup");

  // The call returns the selection to keep. The lock text takes the place of the priority marker,
  // while the line number stays.
  auto sel = list.toggle_lock(std::size_t{2});
  EXPECT_EQ(sel, std::optional<std::size_t>{2});
  EXPECT_EQ(list.lines(), (std::vector<std::string>{"1. /a/Fotos [MESTRE #1]", "2. /a/fotos [Prioridade #2]",
                                                    "3. /home/ana/Backup [\U0001F512 REFER\u00caNCIA \u2014 SOMENTE LEITURA]",
                                                    "4. /a/Fotos/2019 [Prioridade #4]"}));
  // The lock moves with its folder; moving past either end changes nothing.
  sel = list.move(sel, -1);
  // Each move returns the folder's new index, which feeds the next call: 2 becomes 1, then 0.
  sel = list.move(sel, -1);
  EXPECT_EQ(sel, std::optional<std::size_t>{0});
  EXPECT_EQ(list.move(sel, -1), std::optional<std::size_t>{0});
  EXPECT_EQ(list.lines()[0], "1. /home/ana/Backup [\U0001F512 REFER\u00caNCIA \u2014 SOMENTE LEITURA]");
  EXPECT_EQ(list.lines()[1], "2. /a/Fotos [Prioridade #2]");  // no line shows the master marker now
  // Index 3 is the last of four lines, so a step down returns it unchanged.
  EXPECT_EQ(list.move(std::size_t{3}, +1), std::optional<std::size_t>{3});
  // Nothing selected: nothing happens.
  EXPECT_EQ(list.toggle_lock(std::nullopt), std::nullopt);
  EXPECT_EQ(list.move(std::nullopt, 1), std::nullopt);
  EXPECT_EQ(list.remove(std::nullopt), std::nullopt);
  EXPECT_EQ(list.source_dirs().size(), 4u);
  // Removing the locked folder drops its lock; added again it comes back last, unlocked.
  EXPECT_EQ(list.remove(std::size_t{0}), std::nullopt);
  // A removal that worked returns no selection, the same result as a call with nothing selected,
  // so the return value can't tell the two apart.
  EXPECT_TRUE(list.locked_refs().empty());
  // The remaining lines are renumbered, and the unlocked folder now in first place regains the
  // master marker.
  EXPECT_EQ(list.lines()[0], "1. /a/Fotos [MESTRE #1]");
  EXPECT_TRUE(list.add("/home/ana/Backup"));
  EXPECT_EQ(list.lines().back(), "4. /home/ana/Backup [Prioridade #4]");
}

TEST(DedupSourceListModel, TheWindowsRuleIgnoresCaseAndSlashKind) {
  DedupSourceList list(PathStyle::windows, win_cwd());
  EXPECT_TRUE(list.add("C:/Fotos"));
  EXPECT_EQ(list.source_dirs()[0], "C:\\Fotos");
  EXPECT_FALSE(list.add("c:\\fotos"));
  // The key is lower case with backslashes, whereas the stored source above keeps its capital
  // letters.
  EXPECT_EQ(list.lock_key("C:/Fotos/2019"), "c:\\fotos\\2019");
}

TEST(DedupRunControl, StartChecksInOrder) {
  const CurrentDirs w = win_cwd();
  struct Case {
    std::vector<std::string> sources;
    std::string dst;
    DedupBox::Kind kind;
    std::string message;
  };
  const std::string bad = "A pasta de Destino n\u00e3o pode ser igual nem estar dentro de uma pasta de origem!";
  // Spaces alone count as no destination. "C:\Fotos2" begins with the text "C:\Fotos" yet lies
  // outside it, so containment must be judged by whole path components. The root "C:\" already
  // ends in a separator and must still contain everything on its drive.
  const Case cases[] = {
      {{}, "D:\\Out", DedupBox::Kind::warning, "Adicione pelo menos 1 pasta de backup de origem."},
      {{"C:\\Fotos"}, "   ", DedupBox::Kind::warning, "Escolha a pasta de Destino."},
      {{"C:\\Fotos"}, "c:/fotos", DedupBox::Kind::error, bad},
      {{"C:\\Fotos"}, "C:\\Fotos\\Saida", DedupBox::Kind::error, bad},
      {{"C:\\"}, "C:\\Anything\\Here", DedupBox::Kind::error, bad},
      {{"C:\\Fotos"}, "C:\\Fotos2", DedupBox::Kind::none, ""},
      {{"C:\\Fotos"}, "D:\\Fotos", DedupBox::Kind::none, ""},
      {{"C:\\Out\\Fotos"}, "C:\\Out", DedupBox::Kind::none, ""},  // a source inside the destination
  };
  for (const Case& c : cases) {
    // Path style and current folder are passed in, so these Windows rows give the same result on a
    // POSIX host.
    const DedupBox box = check_dedup_start(c.sources, c.dst, PathStyle::windows, w);
    EXPECT_EQ(box.kind, c.kind) << c.dst;
    EXPECT_EQ(box.message, c.message) << c.dst;
    if (c.kind == DedupBox::Kind::error) {
      EXPECT_EQ(box.title, "Destino Inv\u00e1lido");
    } else if (c.kind == DedupBox::Kind::warning) {
      EXPECT_EQ(box.title, "Aten\u00e7\u00e3o");
    }
  }
}

TEST(DedupRunControl, RealFoldersSymlinksAndSiblings) {
  test::TempDir dir;
  fs::create_directories(dir / "a/Fotos/inner");
  fs::create_directories(dir / "a/Fotos2");
  fs::create_directories(dir / "elsewhere");
  // The link lies outside the source but points into it, so only resolving it reveals that a
  // destination there is inside.
  fs::create_directory_symlink(dir / "a/Fotos/inner", dir / "elsewhere/link");
  const std::vector<std::string> sources = {(dir / "a/Fotos").string()};
  EXPECT_TRUE(check_dedup_start(sources, (dir / "a/Fotos").string()).shown());
  // Neither "new" nor "out" exists yet; a missing tail must not stop the check from seeing the
  // source above it.
  EXPECT_TRUE(check_dedup_start(sources, (dir / "a/Fotos/new/out").string()).shown());
  EXPECT_TRUE(check_dedup_start(sources, (dir / "elsewhere/link").string()).shown());
  // Both difficulties together: the existing link has to be resolved first, then the missing part
  // judged below its target.
  EXPECT_TRUE(check_dedup_start(sources, (dir / "elsewhere/link/not_yet").string()).shown());
  EXPECT_FALSE(check_dedup_start(sources, (dir / "a/Fotos2").string()).shown());
  EXPECT_FALSE(check_dedup_start({(dir / "a/Fotos/inner").string()}, (dir / "a").string()).shown());
  // Holding a link into a source doesn't put a folder inside that source.
  EXPECT_FALSE(check_dedup_start(sources, (dir / "elsewhere").string()).shown());
}

TEST(DedupRunControl, ConfirmationOptionsTilesAndErrorStatus) {
  const std::string base =
      "O Modo Simula\u00e7\u00e3o est\u00e1 DESMARCADO.\n\n"
      "\u2022 Duplicatas exatas ir\u00e3o para 'Arquivos Duplicados/' (espelhado)\n"
      "\u2022 Variantes *(1).* ir\u00e3o para 'Possiveis_Versoes_Revisar/'\n"
      "\u2022 Pastas \U0001F512 Refer\u00eancia N\u00c3O ser\u00e3o tocadas";
  // With no deselected groups the count line is left out entirely, not shown as 0.
  EXPECT_EQ(dedup_real_run_confirmation(0), base + "\n\nDeseja continuar?");
  EXPECT_EQ(dedup_real_run_confirmation(3),
            base + "\n\u2022 3 grupo(s) desmarcado(s) na Pr\u00e9via ser\u00e3o mantidos intactos.\n\nDeseja continuar?");

  DedupRunChoices c;
  c.dst_text = "  /x/dst  ";
  c.category = "not a key";
  c.min_size = ">= 1 MB";
  DedupEngineOptions o = dedup_run_options(c);
  // The spaces around the typed destination are trimmed.
  EXPECT_EQ(o.dst_root, "/x/dst");
  EXPECT_FALSE(o.allowed_exts.has_value());
  // Sizes are in binary units: 1 MB is 1024 * 1024 = 1048576 bytes.
  EXPECT_EQ(o.min_file_size, 1048576);
  EXPECT_TRUE(o.use_hash_cache);
  // Nothing above sets this, so a run is a simulation unless the choices say otherwise.
  EXPECT_TRUE(o.dry_run);
  c.category = "Todos os Arquivos";
  c.min_size = "??";
  o = dedup_run_options(c);
  EXPECT_FALSE(o.allowed_exts.has_value());  // none, not an empty set
  // A size text that isn't recognised falls back to a minimum of 1 byte.
  EXPECT_EQ(o.min_file_size, 1);
  c.category = "Documentos (PDF / Office / TXT)";
  EXPECT_EQ(dedup_run_options(c).allowed_exts->size(), 17u);

  DedupMetrics m;
  DedupProgressSnapshot s = dedup_progress_snapshot("x", 5.0, m);
  DedupTileTexts t = dedup_tile_texts(s);
  EXPECT_EQ(t.scanned, "0 (0 B)");
  EXPECT_EQ(t.folders, "0 dup | 0 vazias");
  m.total_scanned = 1024;
  m.total_bytes = 3758096384LL;
  m.variants_count = 2;
  m.variants_bytes = 20;
  m.temp_junk_count = 1;
  m.temp_junk_bytes = 5;
  m.empty_dirs_removed = 3;
  m.duplicate_folders.resize(12);
  t = dedup_tile_texts(dedup_progress_snapshot("x", 86.0, m));
  // 3758096384 / 1024^3 = 3.5, shown with two decimals; the count gets a thousands separator.
  EXPECT_EQ(t.scanned, "1,024 (3.50 GB)");
  // This tile adds temporary junk to the variants: 2 + 1 files and 20 + 5 bytes.
  EXPECT_EQ(t.variants, "3 (25 B)");
  // The first number is the length of the duplicate folder list, so empty entries are enough here.
  EXPECT_EQ(t.folders, "12 dup | 3 vazias");

  const std::string long_error(200, 'e');
  EXPECT_EQ(dedup_error_status(long_error), "\u274C Erro: " + std::string(90, 'e'));
  EXPECT_EQ(dedup_error_status(""), "\u274C Erro: ");
  // A lone 0xC3 starts a UTF-8 sequence that never completes. Each such byte still counts as one
  // character towards the limit of 90, and is kept as it is.
  EXPECT_EQ(dedup_error_status(std::string(100, '\xc3') + ""), "\u274C Erro: " + std::string(90, '\xc3'));
}

}  // namespace
}  // namespace kestrix::dedup
