#pragma once
// A desktop opener that only records the absolute paths it is asked to open.

#include <string>
#include <vector>

#include "kestrix/io_atomic/net/open_external.hpp"

namespace kestrix::test {

struct RecordingOpener : ExternalOpener {
  std::vector<std::string> opened;
  void open(const std::string& absolute_path) override { opened.push_back(absolute_path); }
};

}  // namespace kestrix::test
