#pragma once
// Small value rules the batch shares: the truth value and the integer and text conversions of
// JSON values as the lab's files and answers use them (the client side writes them with Python's
// rules), white-space trimming, counting and cutting text by characters, the batch's error kinds
// and every wait and limit of a batch in one place.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::vault_bridge {

// The integer of a value: an integer as it is; a finite float cut toward zero; a text holding a
// decimal integer (optional sign, surrounding white space); true and false as 1 and 0 only when
// `allow_bool`. nullopt for anything else.
std::optional<long long> integer_of(const JsonValue& v, bool allow_bool = true);
// The text of a value: a text as it is, true/false as "True"/"False", null as "None", numbers in
// Python's form, containers as their JSON text.
std::string python_text_of(const JsonValue& v);
// "True" or "False".
const char* python_bool_text(bool b);

// The number of characters (code points) of UTF-8 text; a byte that is not part of a sequence
// counts as one.
std::size_t char_count(std::string_view s);
// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n);

// A batch step failed; what() is the text the operator sees.
class BatchError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// A wait of the batch ran out.
class BatchTimeout : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// Every wait and limit of a batch. Tests shorten them; the order of the checks stays.
struct LabTimings {
  using seconds = std::chrono::duration<double>;
  // The failure path's wait for the main window's worker thread.
  seconds main_worker_wait{30.0};
  // How often a wait that outlives that limit looks again (and at the program's close).
  seconds main_worker_poll{0.25};
  // The organiser runs: the launch's start wait, the done wait, its poll and the grace after the
  // thread ended; the manual antivirus pause's poll; the upload's waits between attempts.
  seconds launch_start_wait{15.0};
  seconds run_done_wait{7200.0};
  seconds run_done_poll{0.3};
  seconds run_done_grace{0.5};
  seconds av_pause_poll{0.25};
};

}  // namespace kestrix::vault_bridge
