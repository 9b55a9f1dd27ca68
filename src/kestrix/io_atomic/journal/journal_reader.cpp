#include "kestrix/io_atomic/journal/journal_reader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace {

constexpr std::size_t SHA256_HEX_DIGITS = 64;

bool is_lower_hex(const std::string& s) {
  if (s.size() != SHA256_HEX_DIGITS) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The comparison key of `path` (absolute, normalised), "" when it cannot be told.
std::string key_of(const std::string& path) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (path.empty()) return {};
  try {
    return path_comparison_key(full_path(clean_display_path(path, style), style, process_current_dirs()), style);
  } catch (const std::exception&) {
    return {};
  }
}

// Whether `a` and `b` name the same file: the same name, or the same file under two names.
bool same_file(const std::string& a, const std::string& b) {
  const std::string ka = key_of(a);
  if (!ka.empty() && ka == key_of(b)) return true;
  struct stat sa {};
  struct stat sb {};
  return file_system_ops().stat(win_extended_path(a), &sa) == 0 && file_system_ops().stat(win_extended_path(b), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The texts of the private copy's lines (blank lines passed over, a trailing CR stripped), as
// often as it holds each; none when it cannot be read. Only their texts are compared, so they are
// not parsed.
std::optional<std::unordered_map<std::string, std::size_t>> private_line_counts(const std::string& path) {
  std::string bytes;
  try {
    bytes = read_file_bytes(win_extended_path(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::unordered_map<std::string, std::size_t> counts;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line = std::string_view(bytes).substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_ascii_blank(line)) continue;
    ++counts[std::string(line)];
  }
  return counts;
}

TrustedJournal refused_whole(TrustedJournal out, std::string reason, std::size_t lines_read) {
  out.state = JournalTrust::refused;
  out.reason = std::move(reason);
  out.lines.clear();
  out.foreign_dsts.clear();
  out.foreign_lines = lines_read;
  return out;
}

}  // namespace

std::optional<LineBytesNamed> named_line_bytes(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto size = entry.find(LINE_SIZE_MEMBER);
  const auto sha = entry.find(LINE_SHA256_MEMBER);
  if (size == entry.end() || sha == entry.end() || !sha->is_string()) return std::nullopt;
  LineBytesNamed out;
  if (size->is_number_unsigned()) {
    const auto v = size->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    out.size = static_cast<std::int64_t>(v);
  } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
    out.size = size->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  out.sha256 = sha->get<std::string>();
  if (!is_lower_hex(out.sha256)) return std::nullopt;
  return out;
}

TrustedJournal read_trusted_journal(const std::string& private_manifest, const std::string& copy_path) {
  TrustedJournal out;
  ManifestRead read = read_manifest_entries(copy_path);
  if (read.status != ManifestReadStatus::ok) {
    out.state = JournalTrust::unreadable;
    out.read_status = read.status;
    out.reason = read.error;
    return out;
  }
  out.torn_last_line = read.torn_last_line;
  const std::size_t lines_read = read.entries.size();
  if (private_manifest.empty()) return refused_whole(std::move(out), NOT_OURS_REASON, lines_read);

  const std::string plain_private = clean_display_path(private_manifest);
  const std::string journal_name(path_file_name(plain_private));
  // The record is this computer's mark of the batch: without it nothing of the batch acts.
  out.record = read_source_record(source_record_path(plain_private), journal_name);
  switch (out.record.state) {
    case SourceRecord::State::none: return refused_whole(std::move(out), NOT_OURS_REASON, lines_read);
    case SourceRecord::State::unreadable:
      return refused_whole(std::move(out),
                           "the record of the batch's source folders cannot be read (" + out.record.error + ")",
                           lines_read);
    case SourceRecord::State::ok: break;
  }

  // How often the private copy holds each line's text: those lines are this computer's as they are.
  std::unordered_map<std::string, std::size_t> private_count;
  const bool reading_private = same_file(plain_private, copy_path);
  if (reading_private) {
    for (const std::string& text : read.lines) ++private_count[text];
  } else if (auto counts = private_line_counts(plain_private)) {  // gone or unreadable: it vouches for no line
    private_count = std::move(*counts);
  }
  const std::shared_ptr<const JournalKey> key = JournalKey::read(std::string(path_parent(plain_private)));

  // A proven line not held by the private copy counts once however often a copy repeats it.
  std::unordered_set<std::string_view> proven_taken;  // views of read.lines, which outlive it
  out.lines.reserve(read.entries.size());
  for (std::size_t i = 0; i < read.entries.size(); ++i) {
    const std::string& text = read.lines[i];
    bool ours = false;
    if (auto it = private_count.find(text); it != private_count.end()) {
      if (it->second > 0) {
        --it->second;
        ours = true;
      }
    } else if (proven_taken.count(text) == 0 &&
               journal_line_proof(read.entries[i], text, journal_name, key.get()) == LineProofState::valid) {
      proven_taken.insert(text);
      ours = true;
    }
    if (!ours) {
      ++out.foreign_lines;
      const auto dst = read.entries[i].find("final_dst");
      out.foreign_dsts.push_back(dst != read.entries[i].end() && dst->is_string() ? dst->get<std::string>()
                                                                                   : std::string());
      continue;
    }
    JournalLine line;
    line.index = i;
    line.text = text;
    if (const std::optional<LineBytesNamed> bytes = named_line_bytes(read.entries[i])) {
      line.size = bytes->size;
      line.sha256 = bytes->sha256;
    }
    line.entry = std::move(read.entries[i]);
    out.lines.push_back(std::move(line));
  }
  out.state = JournalTrust::ours;
  return out;
}

LineBytes check_line_bytes(const std::string& path, const JournalLine& line, std::string* why) {
  if (!line.size || !line.sha256) return LineBytes::unnamed;
  auto say = [&](LineBytes state, std::string text) {
    if (why) *why = std::move(text);
    return state;
  };
  const std::string w_path = win_extended_path(path);
  struct stat st {};
  if (const int err = file_system_ops().lstat(w_path, &st)) {
    return say(LineBytes::unreadable, std::string("it cannot be examined: ") + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return say(LineBytes::differ, "it is not a regular file");
  if (static_cast<std::int64_t>(st.st_size) != *line.size) {
    return say(LineBytes::differ, "it holds " + std::to_string(st.st_size) + " bytes, not the " +
                                      std::to_string(*line.size) + " its line journalled");
  }
  const std::string digest = calc_sha256(path);
  if (digest.empty()) return say(LineBytes::unreadable, "it cannot be read whole");
  if (digest != *line.sha256) return say(LineBytes::differ, "its bytes are not the ones its line journalled");
  return LineBytes::match;
}

}  // namespace kestrix
