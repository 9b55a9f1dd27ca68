/*
 * Turns review items into comparable numbers and picks the highest. A path with an edition record
 * is scored from the record's own values, while other paths go to the scorer's quality function; a
 * caption, when asked for, is built with that same score. In the record, a missing or null value
 * takes a default and one of the wrong kind throws.
 */
#include "kestrix/cluster_review/scoring/item_score.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

// A number of the record; `fallback` when the key is missing or null.
double number_field(const JsonValue& e, const char* key, double fallback) {
  const auto it = e.find(key);
  if (it == e.end() || it->is_null()) return fallback;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (!it->is_number()) throw InvalidArgumentError(std::string("edition value '") + key + "' is not a number: " + it->dump());
  return it->get<double>();
}

std::int64_t whole_field(const JsonValue& e, const char* key, std::int64_t fallback) {
  const auto it = e.find(key);
  if (it == e.end() || it->is_null()) return fallback;
  // Integers are read directly, because a detour through double would lose digits above 2^53.
  // Other values are cut toward zero, so 127.9 counts as 127.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double v = number_field(e, key, static_cast<double>(fallback));
  if (!std::isfinite(v)) throw InvalidArgumentError(std::string("edition value '") + key + "' is not finite");
  return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

// For example, 128 kbps, formats ["M4B"], 300 MiB and one file give 12800 + 15000 + 3000 + 0 =
// 30800.
double bundle_score(const JsonValue& e) {
  if (!e.is_object()) throw InvalidArgumentError("edition record is not a map");
  const double kbps_term = static_cast<double>(whole_field(e, "avg_kbps", 0)) * 100.0;
  double m4b_term = 0.0;
  if (const auto it = e.find("formats"); it != e.end() && !it->is_null()) {
    if (!it->is_array()) throw InvalidArgumentError("edition value 'formats' is not a list");
    std::set<std::string> fmts;
    for (const auto& f : *it) {
      if (!f.is_string()) throw InvalidArgumentError("edition value 'formats' holds a non-text entry");
      fmts.insert(f.get<std::string>());
    }
    // The set drops repeats, so ["M4B", "M4B"] still earns the bonus, but ["M4B", "MP3"] does not.
    if (fmts == std::set<std::string>{"M4B"}) m4b_term = 15000.0;
  }
  // The cap is reached at 2000 MiB; larger editions gain nothing more from size.
  const double size_term = std::min(20000.0, (number_field(e, "total_bytes", 0.0) / 1048576.0) * 10.0);
  const double files_term = whole_field(e, "file_count", 1) >= 2 ? 500.0 : 0.0;
  return kbps_term + m4b_term + size_term + files_term;
}

const JsonValue* edition_record(const JsonValue& bundles, const std::string& path) {
  if (!bundles.is_object()) return nullptr;
  const auto it = bundles.find(path);
  if (it == bundles.end() || !it->is_object()) return nullptr;
  // Points into `bundles`, so the caller must keep that value alive and unchanged while using the
  // record.
  return &*it;
}

ScoredItem score_review_item(const ItemScorer& scorer, const JsonValue& bundles, const std::string& path,
                             bool check_eyes, bool with_caption) {
  ScoredItem out;
  if (const JsonValue* ed = edition_record(bundles, path)) {
    out.score = bundle_score(*ed);
    if (with_caption) out.caption = scorer.caption(path, out.score, ed);
  } else {
    out.score = scorer.quality(path, check_eyes);
    if (with_caption) out.caption = scorer.caption(path, out.score, nullptr);
  }
  return out;
}

std::optional<std::string> choose_best_item(const std::vector<std::string>& items,
                                            const std::map<std::string, double>& scores) {
  if (items.empty()) return std::nullopt;
  auto value = [&](const std::string& p) {
    const auto it = scores.find(p);
    return it == scores.end() ? 0.0 : it->second;
  };
  std::size_t best = 0;
  double best_v = value(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const double v = value(items[i]);
    // The strict comparison leaves a tie with the earlier item: scores 5, 9, 9 choose the second.
    if (v > best_v) {
      best = i;
      best_v = v;
    }
  }
  return items[best];
}

}  // namespace kestrix
