#pragma once

// The decisions of a rollback of the finder's manifest (DedupEngine::rollback_manifest), each on
// what the journal reader returned: what an entry asks the rollback to do, and why a moved file
// that no longer holds its line's bytes stays.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"

namespace kestrix::dedup {

enum class RollbackStep {
  pass_over,         // names nothing to do (an unknown type, a missing path, a line not this computer's)
  recreate_folder,   // a removed folder ("rmdir" with its "dir_path")
  move_back,         // a moved file ("move" with its "original_src" and "final_dst")
};

// What an entry asks of the rollback; `ours` whether this computer wrote its line (a line of
// another writer was refused already and does nothing).
RollbackStep rollback_step_of(const JsonValue& entry, bool ours);

// Why a moved file whose bytes were compared with its line's (`bytes`) stays where it is; nullopt
// when it may go back.
std::optional<std::string> line_bytes_refusal(BytesCheck bytes);

}  // namespace kestrix::dedup
