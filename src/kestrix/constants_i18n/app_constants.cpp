/*
 * Joins the terms marker's path from the home folder and runs the start-up steps under a once
 * flag, which stays unset if they throw.
 */
#include "kestrix/constants_i18n/app_constants.hpp"

#include <mutex>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/platform/home.hpp"

namespace kestrix {

namespace {
std::once_flag g_init_once;

}  // namespace

std::string TERMS_ACCEPTED_PATH() { return platform::home_folder() + "/.kestrix_terms_accepted"; }

void initialize_constants(const char* argv0) {
  std::call_once(g_init_once, [argv0] {
    (void)TERMS_ACCEPTED_PATH();
    initialize_tool_paths(argv0);
  });
}

}  // namespace kestrix
