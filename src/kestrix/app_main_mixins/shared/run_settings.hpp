#pragma once
// The typed settings of a run's snapshot, as the run's steps and phases read them.

#include "kestrix/host_contract/host_records.hpp"
#include "kestrix/orchestration/run_host.hpp"

namespace kestrix {

orchestration::RunSettings run_settings_of(const ExecutionSnapshot& snap);

}  // namespace kestrix
