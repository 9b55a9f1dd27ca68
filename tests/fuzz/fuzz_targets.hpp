#pragma once
// What each fuzz harness checks of one input, shared by the harnesses (tests/fuzz/harness_*.cpp,
// built with libFuzzer by scripts/fuzz) and by the seed test of the normal suite, which asserts
// each seed's answer (tests/fuzz/README.md).
//
// A picture reader's answer is the product's verdict on the bytes: "unreadable" when the open or
// the whole decode refuses them, "readable WxH" when the whole decode gives a picture of that
// size. Before it answers, the check holds the reader to what the product promises: the open's
// size is the decode's, and the whole decode, the decodes in bands (libjpeg's strips and the
// image library's loader) and a second whole decode agree, the same pixels or the same refusal;
// a reader in front of a decoder (the HEIF structure, an HEVC parameter set) gives the same
// answer twice. A broken promise throws PromiseBroken (a harness then aborts: a finding).
//
// The journal line reader's answer is "accepted" when the reader gives back every line of the
// copy, "refused" when it gives back none, "partly accepted" otherwise; the lines it gives back
// must each be a line of the copy.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::fuzz {

class PromiseBroken : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The readers with a harness, as named in tests/fuzz/seeds/.
const std::vector<std::string>& fuzz_readers();

// Starts what the readers need (the image library; the journal's private folder and key). Once
// per process, before the first answer.
void start_fuzz_targets();

// The answer of `reader` for `bytes`, after the checks above.
std::string fuzz_answer(std::string_view reader, std::string_view bytes);

// Why the last picture answered on this thread was refused (empty for none): for messages.
std::string last_fuzz_refusal();

// `lines` (whole lines) with the proof of the journal line reader's key on each: how its seeds'
// lines of this computer are made.
std::string prove_fuzz_journal_lines(std::string_view lines);

}  // namespace kestrix::fuzz
