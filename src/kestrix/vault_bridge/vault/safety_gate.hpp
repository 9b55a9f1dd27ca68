#pragma once
// The safety gate that a decrypted batch passes before anything else touches its plain files:
// it lists every file that must not reach the organiser (an executable or active-content
// extension, an executable or script signature behind a harmless extension, an SVG drawing with
// script or other active content, a file that cannot be read) and every folder it could not
// list, since content it never judged must not pass either. It only reads: nothing is moved,
// changed or removed, and the caller decides.
//
// Files are opened without following a link and without blocking, so a link, a pipe or a device
// in the staging is reported as unreadable, never followed and never waited on.

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/text/regex.hpp"

namespace kestrix::vault {

inline constexpr std::string_view BRIDGE_PATH_MAP_NAME = "00_KESTRIX_PATH_MAP.json";
inline constexpr std::string_view BRIDGE_PATH_MAP_ENC_NAME = "00_KESTRIX_PATH_MAP.json.enc";

// The batch's own control files, passed over by the gate in every folder (exact names).
const std::set<std::string, std::less<>>& BRIDGE_INTERNAL_CONTROL_FILES();
// The extensions that are refused unread (lower case, with the dot).
const std::set<std::string, std::less<>>& DANGEROUS_DECRYPTED_EXTS();

struct ExecMagicPrefix {
  std::string_view prefix;
  std::string_view tag;
};
// Signatures of executables and scripts, tested in this order on a file's first bytes.
inline constexpr std::array<ExecMagicPrefix, 7> EXEC_MAGIC_PREFIXES{{
    {std::string_view("MZ", 2), "pe_executable_header"},
    {std::string_view("\x7f" "ELF", 4), "elf_executable_header"},
    {std::string_view("\xca\xfe\xba\xbe", 4), "macho_executable_header"},
    {std::string_view("\xfe\xed\xfa\xce", 4), "macho_executable_header"},
    {std::string_view("\xfe\xed\xfa\xcf", 4), "macho_executable_header"},
    {std::string_view("\xcf\xfa\xed\xfe", 4), "macho_executable_header"},
    {std::string_view("#!/", 3), "shell_shebang_header"},
}};

inline constexpr std::string_view SVG_ACTIVE_CONTENT_PATTERN =
    R"((?:<\s*script\b|<\s*foreignobject\b|\bon[a-z]{2,24}\s*=|javascript\s*:|data\s*:\s*text/html))";
// The pattern above, caseless, over raw bytes with ASCII classes.
const Regex& SVG_ACTIVE_CONTENT_RE();

inline constexpr std::size_t GATE_HEAD_BYTES = 64;
inline constexpr std::size_t SVG_BLOCK_BYTES = 65536;
inline constexpr std::size_t SVG_CARRY_BYTES = 256;

// (relative path with '/', reason). Reasons: "dangerous_extension:<ext>",
// "unreadable_file:<error>", "spoofed_binary:<tag>", "active_svg_script".
using GateViolation = std::pair<std::string, std::string>;

// The violations of the tree at `dec_plain_dir` (a plain path), in walk order: each folder's
// files by name in code-point order, then its sub-folders in the same order, depth first. A
// missing folder or a path that is no folder gives an empty list. A folder that cannot be
// listed (the top one too) is the violation "unreadable_file:<error>" under its relative path
// ("." for the top). Control files are passed over. Throws only for failures that are not of
// the file system.
std::vector<GateViolation> scan_decrypted_safety_gate(std::string_view dec_plain_dir);

// Streams the SVG file `full_p` in 65536-byte blocks, each searched together with the last 256
// bytes before it, and stops at the first match. Returns (the file's first 64 bytes, whether
// active content was found). Throws OSError when the file cannot be opened (a link, a pipe or a
// device counts as unopenable) or read.
std::pair<std::string, bool> _scan_svg_stream_for_active_content(std::string_view full_p);

// The extension the gate judges: the name without its trailing blanks and dots, from its last
// dot on (none when every dot leads the name), lower-cased.
std::string gate_extension(std::string_view name);

}  // namespace kestrix::vault
