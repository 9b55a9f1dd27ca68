#pragma once
// The rollback window's status texts that carry the number of batches. The translations write the
// count with a plural noun ("{total} batches"); for exactly one batch the languages that inflect the
// noun get its singular ("1 batch in history"). Plain text rules: no interface here.

#include <string>
#include <string_view>

namespace kestrix::rollback {

// The stored text `template_text` of `key` ("rb_lifo_ready" or "rb_ro_info") in the language with
// ISO code `iso`, with its plural count phrase made singular when `total` is 1. Any other key,
// language or count keeps the text as it is. Placeholders are kept: the caller fills them.
std::string batch_count_template(std::string_view iso, std::string_view key, std::string_view template_text,
                                 long long total);

}  // namespace kestrix::rollback
