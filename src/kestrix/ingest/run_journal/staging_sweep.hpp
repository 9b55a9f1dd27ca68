#pragma once
// The staging files a killed run of this program left in the library (staging_sweep.cpp): every
// ingest sweeps them before it files anything.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/already_processed.hpp"

namespace kestrix::run_journal {

// The folders an ingest into `collection_folder` under `dst_root` writes files into: the
// collection folder, the quarantine root and the messengers root (none without a destination).
std::vector<std::string> staging_sweep_roots(const std::string& dst_root, const std::string& collection_folder);

// Removes the staging leftovers of dead processes below `roots` whose bytes are the beginning (or
// the whole) of one of the `collected` source files or of the journalled file (a destination of
// `journalled_files`) under its final name; returns how many went. Others stay, with a line on
// standard error.
std::int64_t sweep_staging_leftovers(const std::vector<std::string>& roots, const std::vector<std::string>& collected,
                                     const AlreadyProcessedMap& journalled_files);

// The log-pane line of `removed` swept files ("" for none).
std::string staging_sweep_line(std::int64_t removed);

}  // namespace kestrix::run_journal
