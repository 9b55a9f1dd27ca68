// The rollback window's batch counts: one batch in the singular in the languages that inflect.

#include <gtest/gtest.h>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_count_text.hpp"

using namespace kestrix;

namespace {

// Checks finished sentences rather than raw templates: the stored text for a key goes through
// t_text_shaped, whose shape callback hands it to batch_count_template together with the language
// code and the total. The table compares whole strings for totals of 0, 1 and 2, and a last check
// calls batch_count_template directly with a key it leaves alone.
std::string filled(const char* lang, const char* key, long long total) {
  // The callback holds lang, key and total by reference, so it is valid only while this call runs.
  const I18nShape shape = [&](std::string_view stored) {
    return rollback::batch_count_template(lang_iso_code(lang), key, stored, total);
  };
  return t_text_shaped(lang, key, {{"total", total}}, shape);
}

}  // namespace

TEST(BatchCountText, OneBatchIsSingularTwoArePlural) {
  struct Case {
    const char* lang;
    const char* key;
    long long total;
    const char* expected;
  };
  // In English only 1 takes the singular: 0 gives "0 batches" just as 2 gives "2 batches".
  for (const Case& c : {
           Case{"English", "rb_lifo_ready", 1, "\u2714 Latest batch selected (1 batch in history)."},
           Case{"English", "rb_lifo_ready", 2, "\u2714 Latest batch selected (2 batches in history)."},
           Case{"English", "rb_ro_info", 1, "\U0001F4D6 Read-only audit view (1 batch recorded)."},
           Case{"English", "rb_ro_info", 0, "\U0001F4D6 Read-only audit view (0 batches recorded)."},
           Case{"Español", "rb_ro_info", 1, "\U0001F4D6 Vista de auditoría de solo lectura (1 lote registrado)."},
           Case{"Français", "rb_lifo_ready", 1, "\u2714 Dernier lot sélectionné (1 lot dans l'historique)."},
           Case{"Italiano", "rb_ro_info", 1, "\U0001F4D6 Vista di controllo in sola lettura (1 lotto registrato)."},
           Case{"Português (BR/PT)", "rb_lifo_ready", 1, "\u2714 Último lote selecionado (1 lote no histórico)."},
           Case{"日本語", "rb_lifo_ready", 1, "\u2714 最新のバッチを選択しました（履歴内のバッチ：1 件）。"},
       }) {
    // The streamed values tell which row failed, since every row is compared on this one line.
    EXPECT_EQ(filled(c.lang, c.key, c.total), c.expected) << c.lang << " " << c.key << " " << c.total;
  }
  // Other keys keep their text.
  EXPECT_EQ(rollback::batch_count_template("en", "rb_zero_batches", "0 batches recorded in history.", 1),
            "0 batches recorded in history.");
}
