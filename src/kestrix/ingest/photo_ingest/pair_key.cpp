#include "kestrix/ingest/photo_ingest/pair_key.hpp"

#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::photo_ingest {

std::pair<std::string, std::string> split_stem_ext(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  // A dot preceded only by dots starts no extension.
  if (name.find_first_not_of('.') >= dot) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

PairKey photo_pair_key(std::string_view path) {
  return {std::string(path_parent(path)), name_case_fold(split_stem_ext(path_file_name(path)).first)};
}

std::map<PairKey, std::string> build_resumed_parent_by_stem(const run_journal::AlreadyProcessedMap& already_processed) {
  std::map<PairKey, std::string> out;
  for (const auto& [key, destination] : already_processed) {
    if (destination.empty()) continue;
    const std::string ext = lower_ext(key);
    if (ext == ".xmp" || ext == ".aae") continue;
    out[photo_pair_key(key)] = destination;
  }
  return out;
}

}  // namespace kestrix::photo_ingest
