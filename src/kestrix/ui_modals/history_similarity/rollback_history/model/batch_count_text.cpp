/*
 * Turns the plural count phrase of a status text into its singular when exactly one batch is
 * listed. A fixed table pairs language and text key with both wordings, and the function swaps the
 * phrase inside the caller's text. It keeps no state, and leaves {total} for the caller to fill.
 */
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_count_text.hpp"

#include <array>

namespace kestrix::rollback {

namespace {

// The plural must match the stored translation byte for byte, because it is searched for as it
// stands; a reworded translation simply keeps its plural.
struct Singular {
  std::string_view iso;
  std::string_view key;
  std::string_view plural;
  std::string_view singular;
};

// Hindi, Indonesian, Japanese, Turkish and Chinese do not inflect the noun after a number.
constexpr std::array<Singular, 10> SINGULARS = {{
    {"en", "rb_lifo_ready", "{total} batches in history", "{total} batch in history"},
    {"en", "rb_ro_info", "{total} batches recorded", "{total} batch recorded"},
    {"es", "rb_lifo_ready", "{total} lotes en el historial", "{total} lote en el historial"},
    {"es", "rb_ro_info", "{total} lotes registrados", "{total} lote registrado"},
    {"fr", "rb_lifo_ready", "{total} lots dans l'historique", "{total} lot dans l'historique"},
    {"fr", "rb_ro_info", "{total} lots enregistrés", "{total} lot enregistré"},
    {"it", "rb_lifo_ready", "{total} lotti nella cronologia", "{total} lotto nella cronologia"},
    {"it", "rb_ro_info", "{total} lotti registrati", "{total} lotto registrato"},
    {"pt", "rb_lifo_ready", "{total} lotes no histórico", "{total} lote no histórico"},
    {"pt", "rb_ro_info", "{total} lotes registrados", "{total} lote registrado"},
}};

}  // namespace

std::string batch_count_template(std::string_view iso, std::string_view key, std::string_view template_text,
                                 long long total) {
  std::string text(template_text);
  if (total != 1) return text;
  for (const Singular& s : SINGULARS) {
    if (s.iso != iso || s.key != key) continue;
    // With total 1, "en" and "rb_ro_info", "{total} batches recorded" becomes "{total} batch
    // recorded"; words around the phrase stay.
    const std::size_t at = text.find(s.plural);
    if (at != std::string::npos) text.replace(at, s.plural.size(), s.singular);
  }
  return text;
}

}  // namespace kestrix::rollback
