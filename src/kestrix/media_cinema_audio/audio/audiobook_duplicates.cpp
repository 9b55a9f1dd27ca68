/*
 * Turns a flat list of audio records into clusters that each hold several editions of one work.
 * Records that pass the audiobook test are bucketed by parent folder, and each bucket yields zero
 * or more editions, depending on how its durations and file names look. Detection then compares
 * editions pairwise, joins matches in a union-find over their indices, and ranks each group by
 * score to choose what to keep. Collection has to finish first, because the groups refer to
 * editions by their position in the collected list.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_same_work.hpp"

namespace kestrix {
namespace {

// Matches names that start like a chapter: one to three digits and a separator, or a chapter word
// followed by a number. "01 - Intro.mp3" and "Part 2.mp3" match; "1984.mp3" does not, since a
// fourth digit stands where the separator must be. Callers pass the name with its extension, so
// the dot in "12.mp3" counts as the separator.
const Regex& chapter_stem_re() {
  static const Regex re(
      R"(^(?:\d{1,3}[\s._\-]|(?:cap|cap[ií]tulo|chapter|ch|track|faixa|part|parte|disc|disco|cd)[\s._\-]*\d+))",
      Regex::IGNORECASE);
  return re;
}

// A size that cannot be read, or does not fit a signed 64-bit integer, becomes 0, so one
// unreadable file does not stop the whole detection.
std::int64_t size_or_zero(const std::string& display_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(win_extended_path(display_path), ec);
  if (ec || size > static_cast<std::uintmax_t>(INT64_MAX)) return 0;
  return static_cast<std::int64_t>(size);
}

// Union-find over edition indices: path halving, no balancing; the first argument's root stays.
class EditionGroups {
 public:
  explicit EditionGroups(std::size_t n) : parent_idx_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_idx_[i] = i;
  }
  std::size_t _find(std::size_t x) {
    while (parent_idx_[x] != x) {
      // Pointing each visited node at its grandparent shortens the chain for later lookups without
      // changing any root.
      parent_idx_[x] = parent_idx_[parent_idx_[x]];
      x = parent_idx_[x];
    }
    return x;
  }
  void _union(std::size_t a, std::size_t b) {
    const std::size_t ra = _find(a);
    const std::size_t rb = _find(b);
    if (ra != rb) parent_idx_[rb] = ra;
  }

 private:
  std::vector<std::size_t> parent_idx_;
};

}  // namespace

JsonValue AudiobookEditionCluster::to_json() const {
  JsonValue o = JsonValue::object();
  o["cluster_id"] = cluster_id;
  o["media_type"] = media_type;
  o["items"] = items;
  o["keep_set"] = keep_set;
  JsonValue bundles = JsonValue::object();
  for (const auto& [path, edition] : edition_bundles) bundles[path] = edition.to_json();
  o["edition_bundles"] = std::move(bundles);
  o["reason"] = reason;
  return o;
}

std::vector<AudiobookEdition> _collect_audiobook_editions(const std::vector<AudiobookInputRecord>& audio_records,
                                                          double min_edition_duration_sec) {
  // The negated comparison also rejects NaN, which a plain "<= 0.0" test would let through.
  if (!(min_edition_duration_sec > 0.0)) {
    throw InvalidArgumentError(fmt::format("the least edition duration must be above zero, not {}", min_edition_duration_sec));
  }

  // Collecting the audiobook files, folder by folder (folders in code-point order).
  std::map<std::string, std::vector<AudiobookFileRow>> by_dir;
  for (const auto& record : audio_records) {
    AudiobookFileRow row;
    row.path = clean_display_path(record.path);
    if (record.info) row.info = *record.info;
    const std::string lower = unicode_lower(row.path);
    // The slashes on both sides demand a whole folder name: a file under "/My/Audiobooks/"
    // qualifies whatever its probe record says, one under "/myaudiobooks/" needs the engine's
    // verdict.
    const bool audiobook = AudioArtworkAndBookEngine::is_audiobook_item(row.path, row.info) ||
                           lower.find("/audiobooks/") != std::string::npos ||
                           lower.find("/audiolivros/") != std::string::npos;
    if (!audiobook) continue;
    row.size = size_or_zero(row.path);
    // The key is built from row.path before push_back moves the row's contents; std::move by
    // itself is only a cast.
    by_dir[std::string(path_parent(row.path))].push_back(std::move(row));
  }
  if (by_dir.empty()) return {};

  // Forming editions.
  std::vector<AudiobookEdition> editions;
  for (const auto& [folder, rows] : by_dir) {
    const std::string folder_name = unicode_lower(path_file_name(folder));
    if (rows.size() == 1) {
      AudiobookEdition ed = _build_edition_dict(folder, rows);
      if (ed.total_duration >= min_edition_duration_sec) editions.push_back(std::move(ed));
      continue;
    }
    std::size_t longest = 0;
    // Starting below zero lets the first row win even when all durations are 0; the strict
    // comparison below keeps the earliest of equal rows.
    double longest_duration = -1.0;
    double rest_duration = 0.0;
    std::vector<double> durations;
    for (const auto& row : rows) durations.push_back(std::max(0.0, row.info.duration));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (durations[i] > longest_duration) {
        longest_duration = durations[i];
        longest = i;
      }
    }
    // Splits off the longest file to test it against the sum of the others. A 36000 s file beside
    // chapters totalling 34000 s differs by 2000/36000, about 0.06, and makes two editions. Ten
    // chapters of 3600 s give 3600 against 32400, about 0.89, and stay together.
    std::vector<AudiobookFileRow> rest_rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i == longest) continue;
      rest_rows.push_back(rows[i]);
      rest_duration += durations[i];
    }
    // A single file beside the chapters of the same book: two editions in one folder.
    if (rest_rows.size() >= 2 && longest_duration >= min_edition_duration_sec &&
        rest_duration >= min_edition_duration_sec &&
        std::fabs(longest_duration - rest_duration) / std::max(longest_duration, rest_duration) <= 0.2) {
      editions.push_back(
          _build_edition_dict(folder, {rows[longest]}, splitext(path_file_name(rows[longest].path)).root));
      editions.push_back(_build_edition_dict(folder, rest_rows));
      continue;
    }
    if (folder_name == "audiobooks" || folder_name == "audiolivros") {
      // A collection folder of loose books.
      std::vector<AudiobookFileRow> chapters;
      for (const auto& row : rows) {
        // The name is tested before the duration, so short chapters are kept here and judged later
        // by their total. A file with any other name must reach the minimum alone or is dropped.
        if (chapter_stem_re().search(path_file_name(row.path))) {
          chapters.push_back(row);
        } else if (row.info.duration >= min_edition_duration_sec) {
          editions.push_back(_build_edition_dict(folder, {row}, splitext(path_file_name(row.path)).root));
        }
      }
      if (!chapters.empty()) {
        AudiobookEdition ed = _build_edition_dict(folder, chapters);
        if (ed.total_duration >= min_edition_duration_sec) editions.push_back(std::move(ed));
      }
      continue;
    }
    AudiobookEdition ed = _build_edition_dict(folder, rows);
    if (ed.total_duration >= min_edition_duration_sec) editions.push_back(std::move(ed));
  }
  return editions;
}

std::vector<AudiobookEditionCluster> detect_audiobook_duplicate_editions(
    const std::vector<AudiobookInputRecord>& audio_records, double min_edition_duration_sec) {
  std::vector<AudiobookEdition> editions = _collect_audiobook_editions(audio_records, min_edition_duration_sec);
  if (editions.size() < 2) return {};

  // Grouping editions.
  const std::size_t n = editions.size();
  EditionGroups groups(n);
  std::map<std::size_t, std::string> group_reasons;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // Editions already linked through a third are not compared again, which also leaves the
      // group's recorded reason alone.
      if (groups._find(i) == groups._find(j)) continue;
      auto [same, reason] = are_audiobook_editions_same_work(editions[i], editions[j]);
      if (!same) continue;
      groups._union(i, j);
      // Stored under the root that survives the join; entries left under absorbed roots are not
      // read again.
      group_reasons[groups._find(i)] = std::move(reason);
    }
  }
  // Roots are listed by first member because a root need not be its group's lowest index: joining
  // 0 with 2, then 1 with 2, makes 1 the root of all three.
  std::vector<std::size_t> root_order;
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = groups._find(i);
    auto [it, fresh] = members.try_emplace(root);
    if (fresh) root_order.push_back(root);
    it->second.push_back(i);
  }

  // Building the clusters.
  std::vector<AudiobookEditionCluster> result;
  for (std::size_t root : root_order) {
    std::vector<std::size_t> group = members[root];
    if (group.size() < 2) continue;
    // Highest score first; the stable sort leaves equal scores in collection order, so a tie keeps
    // the edition collected earlier.
    std::stable_sort(group.begin(), group.end(), [&](std::size_t x, std::size_t y) {
      return _score_audiobook_edition(editions[x]) > _score_audiobook_edition(editions[y]);
    });
    AudiobookEditionCluster cluster;
    // Numbered from the clusters already emitted, so skipped single editions leave no gaps.
    cluster.cluster_id = "ab_ed_" + std::to_string(result.size() + 1);
    for (std::size_t index : group) {
      cluster.items.push_back(editions[index].rep_path);
      cluster.edition_bundles.emplace_back(editions[index].rep_path, editions[index]);
    }
    cluster.keep_set = {cluster.items.front()};
    cluster.reason = group_reasons[root];
    result.push_back(std::move(cluster));
  }
  return result;
}

}  // namespace kestrix
