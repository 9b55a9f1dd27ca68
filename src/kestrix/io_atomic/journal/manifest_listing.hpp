#pragma once
// What a window lists of a batch (the rollback history's preview, the curator's files of a
// session): the "final_dst" a manifest line names, read for display only. A step that moves,
// removes or restores a file never takes a line from here: it reads the batch through the one
// reader (journal_reader), which hands on only this computer's lines and checks their bytes.

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// The "final_dst" text of the manifest line `line` (one JSON object): nullopt with `why` when the
// line is no JSON object (`why` says what it is) or its "final_dst" is neither text nor null;
// an empty text when the line names none (absent, null or empty).
std::optional<std::string> listed_final_dst(std::string_view line, std::string* why);

}  // namespace kestrix
