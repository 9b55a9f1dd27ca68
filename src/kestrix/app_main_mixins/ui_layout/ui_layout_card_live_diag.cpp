// The live diagnostics card: the counters of the current scan or run and ten tiles that show them.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

using layout::child;
using layout::mono_font;
using layout::pad;
using layout::ui_font;

// Resets the counters, then builds one tile per entry of LIVE_DIAG_TILES and records its widget
// paths under the tile's key. Needs w.right_col from build_body.
void build_card_live_diag(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  {
    // The lock covers the counters and the time of the last update. The block ends before the
    // first Tk call, so the lock is not held while widgets are built.
    std::lock_guard lock(w._live_diag_lock);
    w._live_diag_last_ui = 0.0;
    w._live_diag_stats.clear();
    // Each tile gets a fresh counter now, so a lookup by a tile's key finds an entry before
    // anything has been counted.
    for (const auto& tile : LIVE_DIAG_TILES) w._live_diag_stats.emplace(std::string(tile.key), LiveDiagCounter{});
  }
  // emplace leaves an existing key untouched, so without this a second build would keep the old
  // records.
  w._diag_tile_widgets.clear();

  const std::string card_bg = env.color("card_bg");
  const std::string input_bg = env.color("input_bg");
  const std::string card_border = env.color("card_border");
  w.card_live_diag = std::make_shared<ModernCard>(
      tk, w.right_col,
      ModernCard::Args{.title = env.text("card_live_diag"), .bg_root = env.color("bg_root"), .card_bg = card_bg,
                       .border_color = card_border, .title_color = env.color("success"), .name = "card_live_diag"});
  tk("pack", w.card_live_diag->path(), "-fill", "x", "-pady", pad(0, 8));
  const std::string inner = w.card_live_diag->inner;
  for (int c = 0; c < LIVE_DIAG_COLUMNS; ++c) {
    // The shared "uniform" group keeps the columns equally wide; weight alone would let a long
    // title widen its column.
    tk("grid", "columnconfigure", inner, c, "-weight", 1, "-uniform", "diag_col");
  }

  const bool dark = env.dark();
  int i = 0;
  for (const auto& tile : LIVE_DIAG_TILES) {
    // Fills row by row: with four columns, for example, the tile with index 6 would land in row 1,
    // column 2.
    const int row = i / LIVE_DIAG_COLUMNS;
    const int col = i % LIVE_DIAG_COLUMNS;
    ++i;
    DiagTileRecord rec;
    const std::string key(tile.key);
    // The key becomes part of a Tk path, so it must be unique among the tiles and contain no dot.
    rec.frame = child(inner, "tile_" + key);
    // The padding of 6 and border of 1 return in the margin passed to wrap_to_container below, 12
    // + 2 + 8 = 22; change them together.
    tk("frame", rec.frame, "-bg", input_bg, "-highlightbackground", card_border, "-highlightcolor", card_border,
       "-highlightthickness", 1, "-padx", 6, "-pady", 2);
    // Neighbouring columns are 2 + 2 = 4 apart, while the outer edges stay flush with the card.
    tk("grid", rec.frame, "-row", row, "-column", col, "-sticky", "nsew", "-padx",
       pad(col == 0 ? 0 : 2, col == LIVE_DIAG_COLUMNS - 1 ? 0 : 2), "-pady", pad(row == 0 ? 0 : 2, 0));

    rec.lbl_title = child(rec.frame, "lbl_title");
    tk("label", rec.lbl_title, "-text", env.text(tile.title_key), "-font", ui_font(6, true).to_obj(), "-fg",
       env.color("text_body"), "-bg", input_bg, "-anchor", "w", "-justify", "left");
    tk("pack", rec.lbl_title, "-fill", "x");
    // A title longer than its tile (a narrow window, a longer language) wraps inside the tile's
    // padding and border and the label's own margins instead of being cut.
    tk::wrap_to_container(tk, rec.lbl_title, rec.frame, 2 * 6 + 2 * 1 + 2 * 4, 40);
    tk::set_wrapped_text(tk, rec.lbl_title, env.text(tile.title_key));

    rec.val_row = layout::frame(env, child(rec.frame, "val_row"), input_bg);
    tk("pack", rec.val_row, "-fill", "x", "-pady", pad(1, 0));
    rec.lbl_cnt = child(rec.val_row, "lbl_cnt");
    tk("label", rec.lbl_cnt, "-text", "0", "-font", mono_font(10, true).to_obj(), "-fg",
       std::string(dark ? tile.dark_color : tile.light_color), "-bg", input_bg, "-anchor", "w");
    tk("pack", rec.lbl_cnt, "-side", "left");
    rec.lbl_sz = child(rec.val_row, "lbl_sz");
    tk("label", rec.lbl_sz, "-text", "0 B", "-font", mono_font(7, true).to_obj(), "-fg", env.color("text_title"),
       "-bg", input_bg, "-anchor", "e");
    tk("pack", rec.lbl_sz, "-side", "right", "-pady", pad(2, 0));

    // The text key and both colours are kept so that a tile can be translated or recoloured later
    // without the table.
    rec.i18n_key = std::string(tile.title_key);
    rec.dark_color = std::string(tile.dark_color);
    rec.light_color = std::string(tile.light_color);
    // rec is moved from here; the key is a separate string, so it stays valid.
    w._diag_tile_widgets.emplace(key, std::move(rec));
  }
}

}  // namespace kestrix
