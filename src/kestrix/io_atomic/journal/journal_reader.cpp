#include "kestrix/io_atomic/journal/journal_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/unique_fd.hpp"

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

// A copy opened for reading: never through a link, never waiting (a FIFO in its place is refused),
// only a regular file.
bool open_copy(const std::string& path, platform::UniqueFd& out, struct stat& st, std::string* why) {
  const std::string w_path = win_extended_path(path);
  const int fd = file_system_ops().open(w_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    *why = -fd == ELOOP ? "'" + path + "' is a link, not the journal itself" : std::string(std::strerror(-fd));
    return false;
  }
  out = platform::UniqueFd(fd);
  if (::fstat(out.get(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR)) : std::string("Not a regular file");
    return false;
  }
  if (const int flags = ::fcntl(out.get(), F_GETFL); flags >= 0) ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

// The texts of the private copy's lines read from `fd` (blank lines passed over, a trailing CR
// stripped), as often as it holds each. Only their texts are compared, so they are not parsed.
// False, with `why`, when it cannot be read or holds a line longer than any journal line.
bool private_line_counts(int fd, std::unordered_map<std::string, std::size_t>& counts, std::string* why) {
  std::string error;
  const ManifestReadStatus status =
      for_each_journal_line(fd, JOURNAL_MAX_LINE_BYTES, [&](std::string_view line, bool) {
        if (!is_ascii_blank(line)) ++counts[std::string(line)];
        return true;
      }, &error);
  if (status == ManifestReadStatus::ok) return true;
  *why = error;
  return false;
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

std::optional<PlacedBytes> named_line_bytes(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto size = entry.find(LINE_SIZE_MEMBER);
  const auto sha = entry.find(LINE_SHA256_MEMBER);
  if (size == entry.end() || sha == entry.end() || !sha->is_string()) return std::nullopt;
  std::int64_t bytes = 0;
  if (size->is_number_unsigned()) {
    const auto v = size->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    bytes = static_cast<std::int64_t>(v);
  } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
    bytes = size->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  std::string sha256 = sha->get<std::string>();
  if (!is_lower_hex(sha256)) return std::nullopt;
  return PlacedBytes(bytes, std::move(sha256));
}

TrustedJournal read_trusted_journal(const std::string& private_manifest, const std::string& copy_path,
                                    BrokenLines broken) {
  TrustedJournal out;
  // Every file is opened once, and what is decided about it (which file it is, whose it is) comes
  // from its descriptor: a name looked at a second time may lead elsewhere by then.
  platform::UniqueFd copy;
  struct stat copy_st {};
  if (std::string why; !open_copy(copy_path, copy, copy_st, &why)) {
    out.state = JournalTrust::unreadable;
    out.read_status = ManifestReadStatus::io_error;
    out.reason = why;
    return out;
  }

  // Refused whole, whatever its lines hold: they are only counted (the entries read before a line
  // over the bound or a read error), none is held, and a line that does not parse changes
  // nothing of the refusal.
  auto refuse = [&](std::string reason) {
    std::size_t entries = 0;
    const ManifestStream counted = stream_manifest_entries(
        copy.get(), [&](JsonValue&&, std::string_view) { ++entries; }, [](std::size_t, std::string) {});
    if (counted.status == ManifestReadStatus::ok) out.torn_last_line = counted.torn_last_line;
    return refused_whole(std::move(out), std::move(reason), entries);
  };
  // The log folder, the record or the private copy is not this user's alone: nothing in the
  // folder vouches for the batch, and the reason says which file and what is wrong.
  auto refuse_folder = [&](std::string why) {
    out.record = SourceRecord{};
    out.record.state = SourceRecord::State::unreadable;
    out.record.error = why;
    return refuse(std::move(why));
  };
  if (private_manifest.empty()) return refuse(NOT_OURS_REASON);

  const std::string plain_private = clean_display_path(private_manifest);
  const std::string folder(path_parent(plain_private, "."));
  const std::string journal_name(path_file_name(plain_private));
  std::string why;
  platform::UniqueFd dir;
  switch (open_private_log_folder(folder, dir, &why)) {
    case PrivateFileOpen::missing: return refuse(NOT_OURS_REASON);
    case PrivateFileOpen::refused: return refuse_folder(why);
    case PrivateFileOpen::ok: break;
  }

  // The record is this computer's mark of the batch: without it nothing of the batch acts.
  {
    platform::UniqueFd record;
    struct stat st {};
    switch (open_private_log_file(dir.get(), folder, path_file_name(source_record_path(plain_private)), record, st,
                                  &why)) {
      case PrivateFileOpen::missing: return refuse(NOT_OURS_REASON);
      case PrivateFileOpen::refused: return refuse_folder(why);
      case PrivateFileOpen::ok: break;
    }
    out.record = read_source_record(record.get(), journal_name);
    if (out.record.state != SourceRecord::State::ok) {
      return refuse("the record of the batch's source folders cannot be read (" + out.record.error + ")");
    }
  }

  // The private copy, when there is one. The copy read is the private copy itself only when both
  // descriptors are the same file; a copy that is a link (to the private copy or anywhere) was
  // never opened.
  platform::UniqueFd private_copy;
  struct stat private_st {};
  switch (open_private_log_file(dir.get(), folder, journal_name, private_copy, private_st, &why)) {
    case PrivateFileOpen::missing: break;  // gone: it vouches for no line, proofs still do
    case PrivateFileOpen::refused: return refuse_folder(why);
    case PrivateFileOpen::ok: break;
  }
  const bool reading_private = private_copy.valid() && private_st.st_dev == copy_st.st_dev &&
                               private_st.st_ino == copy_st.st_ino;

  // How often the private copy holds each line's text: those lines are this computer's as they are.
  std::unordered_map<std::string, std::size_t> private_count;
  if (private_copy.valid() && !reading_private && !private_line_counts(private_copy.get(), private_count, &why)) {
    return refuse_folder("the log folder's copy '" + join_path(folder, journal_name) + "' cannot be read: " + why);
  }
  private_copy = platform::UniqueFd();
  const std::shared_ptr<const JournalKey> key = JournalKey::read(folder);

  // A proven line not held by the private copy counts once however often a copy repeats it.
  std::unordered_set<std::string> proven_taken;
  std::size_t index = 0;
  const auto take = [&](JsonValue&& entry, std::string_view text) {
    const std::size_t i = index++;
    bool ours = reading_private;
    if (!ours) {
      if (auto it = private_count.find(std::string(text)); it != private_count.end()) {
        if (it->second > 0) {
          --it->second;
          ours = true;
        }
      } else if (proven_taken.count(std::string(text)) == 0 &&
                 journal_line_proof(entry, text, journal_name, key.get()) == LineProofState::valid) {
        proven_taken.emplace(text);
        ours = true;
      }
    }
    if (!ours) {
      ++out.foreign_lines;
      const auto dst = entry.find("final_dst");
      out.foreign_dsts.push_back(dst != entry.end() && dst->is_string() ? dst->get<std::string>() : std::string());
      return;
    }
    JournalLine line;
    line.index = i;
    line.text = std::string(text);
    line.bytes = named_line_bytes(entry);
    line.entry = std::move(entry);
    out.lines.push_back(std::move(line));
  };
  const ManifestStream read =
      broken == BrokenLines::leave_out
          ? stream_manifest_entries(copy.get(), take, [&](std::size_t line_number, std::string error) {
              out.broken_lines.push_back({line_number, std::move(error)});
            })
          : stream_manifest_entries(copy.get(), take);
  if (read.status != ManifestReadStatus::ok) {
    TrustedJournal unreadable;
    unreadable.state = JournalTrust::unreadable;
    unreadable.read_status = read.status;
    unreadable.reason = read.error;
    return unreadable;
  }
  out.torn_last_line = read.torn_last_line;
  out.state = JournalTrust::ours;
  return out;
}

BytesCheck check_open_file_bytes(int fd, std::int64_t size, const std::string& sha256, std::string* why) {
  auto say = [&](BytesCheck state, std::string text) {
    if (why) *why = std::move(text);
    return state;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return say(BytesCheck::unreadable, std::string("it cannot be examined: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return say(BytesCheck::differ, "it is not a regular file");
  if (static_cast<std::int64_t>(st.st_size) != size) {
    return say(BytesCheck::differ, "it holds " + std::to_string(st.st_size) + " bytes, not the " + std::to_string(size) +
                                      " its line journalled");
  }
  std::string digest;
  try {
    digest = calc_sha256_of_descriptor(fd, "the file");
  } catch (const std::exception& e) {
    return say(BytesCheck::unreadable, std::string("it cannot be read whole: ") + e.what());
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0 || static_cast<std::int64_t>(after.st_size) != size) {
    return say(BytesCheck::differ, "it changed size while it was read");
  }
  if (digest != sha256) return say(BytesCheck::differ, "its bytes are not the ones its line journalled");
  return BytesCheck::match;
}

BytesCheck check_line_bytes(const std::string& path, const JournalLine& line, std::string* why) {
  if (!line.bytes) return BytesCheck::unnamed;
  auto say = [&](BytesCheck state, std::string text) {
    if (why) *why = std::move(text);
    return state;
  };
  // One open that neither follows a link nor waits: the size and the bytes come from that file.
  const int fd = file_system_ops().open(win_extended_path(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    if (-fd == ELOOP) return say(BytesCheck::differ, "it is a link");
    return say(BytesCheck::unreadable, std::string("it cannot be examined: ") + std::strerror(-fd));
  }
  const platform::UniqueFd file(fd);
  return check_open_file_bytes(file.get(), line.bytes->size(), line.bytes->sha256(), why);
}

}  // namespace kestrix
