#pragma once
// The pre-flight estimate's worker body: the survey of the sources, then the measurements and the
// result. Plain C++ on the calling thread; the application object gives it a host and runs it on a
// registered thread of its own.

#include <string>
#include <vector>

#include "kestrix/ingest/preflight/preflight_host.hpp"
#include "kestrix/ingest/preflight/preflight_measure.hpp"
#include "kestrix/ingest/preflight/preflight_survey.hpp"

namespace kestrix::preflight {

// The seams of both stages.
struct PreflightServices {
  SurveyServices survey;
  MeasureServices measure;
};

// The sources of `source_dirs` that exist now (a file or a folder), in their order and form.
std::vector<std::string> existing_sources(const std::vector<std::string>& source_dirs);

// Runs the whole estimate. True when the result was handed to the host; false when `stop` ended
// it first. Other failures (of the time model, say) are passed on.
bool run_preflight_estimate(const std::vector<std::string>& valid_sources, const PreflightSettings& settings,
                            PreflightHost& host, const PreflightServices& services, const platform::Event& stop);

}  // namespace kestrix::preflight
