#pragma once
// The proof that a journal line was written by this installation. Every journal line the program
// writes (run manifests of every kind, the duplicate finder's manifest) carries one more member,
// "line_proof": the HMAC-SHA-256 of the line's own text under a per-user secret key kept in the
// private log folder (file JOURNAL_KEY_FILE_NAME, mode 0600), bound to the journal's file name.
// A copy of a journal on the library drive can be changed by anyone who can write there; a line
// added there cannot carry a valid proof, so a revert can tell the lines this computer wrote
// from the others without a private copy of every journal. Readers ignore the member.
//
// The member is the line's last: the text the proof covers is the line with the member taken out
// (`{"a": 1, "line_proof": "…"}` covers `{"a": 1}`), so no reader has to write the line again to
// check it.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"  // prepare_private_log_folder, for the journal writers

namespace kestrix {

inline constexpr const char* JOURNAL_KEY_FILE_NAME = "kestrix_journal.key";
inline constexpr std::string_view LINE_PROOF_MEMBER = "line_proof";

// The secret key of one private log folder. Immutable; wiped when the last holder lets it go.
class JournalKey {
 public:
  static constexpr std::size_t SIZE = 32;
  ~JournalKey();
  JournalKey(const JournalKey&) = delete;
  JournalKey& operator=(const JournalKey&) = delete;

  // The key of the private log folder `folder`; null when it has none that can be read (missing,
  // not a key file of this user, a link). Kept for the process while the file stays the same.
  // read_or_create names what is wrong with a file that is there but is no key.
  static std::shared_ptr<const JournalKey> read(const std::string& folder);
  // The same, made first when the folder has no key file yet. Null, with `why` filled, when the
  // key can neither be read nor made (a full or read-only log volume).
  static std::shared_ptr<const JournalKey> read_or_create(const std::string& folder, std::string* why = nullptr);

  // The proof of `line` (a line's text without its line end and without the proof member) in
  // the journal named `journal_name`: 64 lower-case hex digits.
  std::string proof_of(std::string_view journal_name, std::string_view line) const;

 private:
  JournalKey() = default;
  std::array<unsigned char, SIZE> bytes_{};
};



// `lines` (whole lines, each ended by "\n" or "\r\n") with the proof member added to every line
// that is a JSON object's text; other lines are kept as they are.
std::string prove_journal_lines(std::string_view lines, std::string_view journal_name, const JournalKey& key);

enum class LineProofState {
  absent,   // the line carries no proof member (written before lines carried one)
  valid,    // the proof is this installation's for this line of this journal
  invalid,  // a proof member that does not prove the line (forged, changed, another journal or key)
};

// The state of one journal line: `entry` is the line parsed, `line` its text without the line
// end (a trailing CR is ignored), `journal_name` the journal's file name. Without a key every
// proof member is invalid.
LineProofState journal_line_proof(const JsonValue& entry, std::string_view line, std::string_view journal_name,
                                  const JournalKey* key);

}  // namespace kestrix
