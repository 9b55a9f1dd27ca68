#pragma once
// The forensic record of one lab batch: the local and UTC time of each milestone and one ledger
// row per client file, saved as a ledger CSV and an affidavit ("laudo") that names the session,
// the client and the station, gives the totals and the ledger's SHA-256, lists the milestones,
// carries the fixed declaration and ends with a digital seal: the SHA-256 of the session's
// identity, the ledger's SHA-256 and the totals. The seal can be recomputed by anyone from those
// values; it shows that the pieces belong together, it is no signature.
//
// Both files are written in place at their final names (no staging file) in a private folder.
// Name, e-mail and reference come from the client: on the affidavit's lines their control
// characters print as spaces, so a line break in them cannot forge a line; the seal and the
// ledger keep the values unchanged.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <cstdint>

namespace kestrix::vault {

inline constexpr std::string_view FORENSIC_AUDIT_DIR_NAME = "auditorias_forenses";
inline constexpr std::string_view DEFAULT_CLIENT_NAME = "Cliente VIP";
inline constexpr std::string_view DEFAULT_CATEGORY = "Acervo Principal";
inline constexpr std::string_view FALLBACK_HOSTNAME = "Estacao_Especialista_Kestrix";
inline constexpr std::string_view HUMAN_VIEW_MARKER = "NAO_PROCESSAMENTO_CEGO_HEADLESS";
inline constexpr std::string_view SANITIZATION_MARKER = "DESTRUICAO_CONFIRMADA_DOD_5220_22_M";
// Longest file-name-safe reference, in bytes, so that both file names fit one 255-byte component.
inline constexpr std::size_t SAFE_REF_MAX_BYTES = 225;

// The milestone keys in the order the affidavit's timeline prints them.
const std::vector<std::string>& milestone_order();
// The ledger's header row.
const std::vector<std::string>& ledger_header();

// The per-user audit folder (".kestrix_logs/auditorias_forenses" in the home folder), created
// 0700 with its missing parents; plain form. Throws OSError when it cannot be made.
std::string get_forensic_audit_dir();

// `text` with every character outside the letters (any script), the numbers, "-" and "_" made
// "_", cut on a character boundary to SAFE_REF_MAX_BYTES.
std::string forensic_safe_ref(std::string_view text);
// `text` with every control character (general category Cc) printed as a space.
std::string forensic_printable(std::string_view text);

// Wall-clock readings of the logger; a test gives a fixed one.
class ForensicClock {
 public:
  virtual ~ForensicClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};
const ForensicClock& system_forensic_clock();

// The station's host name; throws OSError when the system cannot tell.
using HostnameQuery = std::function<std::string()>;
std::string system_hostname();

struct ForensicMilestone {
  std::string label;
  std::string local;
  std::string utc;
  std::string detail;
};

struct ForensicFileRecord {
  std::int64_t idx = 0;
  std::string timestamp;
  std::string original_file;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string category;
  std::string action;
  std::string target_dest;
  std::string human_view;
  std::string sanitization;
};

class ForensicAuditLogger {
 public:
  // Creates `base_dir` with its missing parents (OSError when it cannot). An empty `ref_code`
  // becomes `session_id`, an empty `client_name` "Cliente VIP". `clock` (kept by reference)
  // and `hostname_query` replace the system's for tests.
  ForensicAuditLogger(std::string session_id, std::string ref_code, std::string client_name,
                      std::string client_email, std::string base_dir,
                      const ForensicClock& clock = system_forensic_clock(),
                      const HostnameQuery& hostname_query = system_hostname);

  // Stores the milestone `key` (replacing an earlier one) and returns "<local> (UTC <utc>)".
  std::string record_timestamp(const std::string& key, const std::string& label, const std::string& extra_detail = "");
  // Appends one ledger row; backslashes of both paths become "/".
  void add_file_record(std::string_view original_rel, std::int64_t size_bytes, std::string_view sha256_hash,
                       std::string_view action, std::string_view target_rel,
                       std::string_view category = DEFAULT_CATEGORY);
  // Writes the ledger and the affidavit; returns (affidavit path, ledger path, digital seal).
  // Throws OSError; a ledger may then be left without its affidavit.
  std::tuple<std::string, std::string, std::string> generate_and_save();

  // The affidavit's text for a ledger named `csv_filename` with digest `csv_sha256` (CR LF).
  std::string affidavit_text(const std::string& csv_filename, const std::string& csv_sha256,
                             const std::string& digital_seal) const;
  // The ledger's bytes (byte-order mark, ";" separated, CR LF).
  std::string ledger_bytes() const;
  // The text the seal is the SHA-256 of.
  std::string seal_material(const std::string& csv_sha256) const;

  std::string session_id;
  std::string ref_code;
  std::string client_name;
  std::string client_email;
  std::string base_dir;
  std::string hostname;
  std::map<std::string, ForensicMilestone> timestamps;
  std::vector<ForensicFileRecord> file_records;

 private:
  const ForensicClock& clock_;
};

}  // namespace kestrix::vault
