/*
 * Names a file by listing its folder for the highest sequence number in use, then counting up from
 * there until a name is free. The folder is listed anew on each call, so repeated calls with the
 * same arguments get the same name until a file takes it.
 */
#include "kestrix/ingest/transfer/chrono_names.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::transfer {

namespace {

// The number sits right before the extension, or before a further three-digit part:
// "photo_2019_05_04_000012_001.jpg" gives 12.
const Regex& sequence_re() {
  static const Regex re(R"(_(\d{6})(?:_\d{3})?\.[^.]+$)");
  return re;
}

// The highest sequence number among the folder's names; 0 for a missing or unlistable folder.
long long highest_sequence(const std::string& target_dir) {
  namespace fs = std::filesystem;
  long long highest = 0;
  std::error_code ec;
  fs::directory_iterator it(win_extended_path(target_dir), ec);
  if (!ec) {
    // On an error, increment(ec) makes the iterator equal to the end, so the loop stops and the
    // numbers seen so far still count.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (auto g = sequence_re().search_groups(it->path().filename().string())) {
        long long n = std::atoll((*g)[1]->c_str());
        if (n > highest) highest = n;
      }
    }
  }
  // A missing folder is normal, as in a dry run, and stays silent.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    write_stderr_line("[SEQ SCAN WARNING] Cannot list '" + target_dir + "': " + os_error_text(ec.value()));
  }
  return highest;
}

}  // namespace

std::string _next_chrono_filename(const TransferHost& host, const std::string& target_dir, MediaDateTime dt,
                                  const std::string& ext, const std::optional<std::string>& prefix) {
  std::string word;
  if (prefix && !prefix->empty()) {
    word = *prefix;
  } else {
    word = host.translate(IMAGE_EXTS.count(ext) != 0 ? "prefix_photo" : "prefix_video");
  }
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(dt)};
  const std::string date = fmt::format("_{}_{:02d}_{:02d}_", static_cast<int>(ymd.year()),
                                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  // With 12 as the highest number, 000013 is tried first. The name_taken test still matters after
  // a failed listing, where counting may start among names in use.
  for (long long n = highest_sequence(target_dir) + 1;; ++n) {
    std::string name = fit_component(word, date + fmt::format("{:06d}", n), ext);
    if (!name_taken(win_extended_path(join_path(target_dir, name)))) return name;
  }
}

}  // namespace kestrix::transfer
