/*
 * Filters the chosen sources down to those present, then runs the survey and the measurements in
 * turn over one PreflightSurvey, which the first stage fills and the second only reads.
 */
#include "kestrix/ingest/preflight/preflight_estimate.hpp"

#include <sys/stat.h>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::preflight {

std::vector<std::string> existing_sources(const std::vector<std::string>& source_dirs) {
  std::vector<std::string> out;
  for (const std::string& s : source_dirs) {
    struct stat st {};
    if (!s.empty() && ::stat(win_extended_path(s).c_str(), &st) == 0) out.push_back(s);
  }
  return out;
}

bool run_preflight_estimate(const std::vector<std::string>& valid_sources, const PreflightSettings& settings,
                            PreflightHost& host, const PreflightServices& services, const platform::Event& stop) {
  PreflightSurvey survey;
  survey.valid_sources = valid_sources;
  survey.snap = settings;
  try {
    run_preflight_survey(survey, host, services.survey, stop);
    run_preflight_measurements(survey, host, services.measure, stop);
  } catch (const PreflightStopped&) {
    // Only a stop becomes false; an exception of another type passes through to the caller.
    return false;
  }
  return true;
}

}  // namespace kestrix::preflight
