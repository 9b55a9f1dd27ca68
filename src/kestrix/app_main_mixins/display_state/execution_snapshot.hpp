#pragma once
// The execution snapshot: the run settings frozen at one moment, so that the work that follows
// never reads the window again. Taken by DisplayStateMixin's `_capture_execution_snapshot`
// (execution_snapshot.cpp).

#include <string>

#include "kestrix/host_contract/host_records.hpp"

namespace kestrix {

// The snapshot of `values`: a new copy of the source list; destination, client and key trimmed;
// the profile as it is; the suffix trimmed and made a safe folder name ("media" when nothing
// usable remains); the structure position raised to 0; `lang` and the two translated prefixes.
ExecutionSnapshot make_execution_snapshot(const SettingsValues& values, const std::string& lang,
                                          const std::string& prefix_photo, const std::string& prefix_video);

}  // namespace kestrix
