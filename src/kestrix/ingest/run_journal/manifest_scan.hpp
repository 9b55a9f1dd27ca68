#pragma once
// One pass over the lines of a run manifest that hold a given text, as the readers of a library's
// journals make it: most lines of a library's manifests are of other kinds and are not parsed,
// and a line that does not parse (a torn last line) is passed over.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::run_journal {

// Calls `each` with every line of the manifest at `manifest` (plain path) that holds one of
// `needles` and is a JSON object, in file order. A manifest that cannot be read gives nothing; an
// exception `each` throws passes over its line.
void scan_manifest_objects(const std::string& manifest, const std::vector<std::string_view>& needles,
                           const std::function<void(const JsonValue& line)>& each);

}  // namespace kestrix::run_journal
