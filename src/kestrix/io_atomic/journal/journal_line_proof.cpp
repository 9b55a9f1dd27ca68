#include "kestrix/io_atomic/journal/journal_line_proof.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/crypto/hmac.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/crypto/user_key_file.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"

namespace kestrix {

namespace {

// Bound into every proof, so that a proof is never confused with a keyed digest of another use.
constexpr std::string_view PROOF_LABEL{"kestrix-journal-line-v1\0", 24};
constexpr std::size_t HEX_DIGITS = 2 * crypto::HMAC_SHA256_BYTES;

// One key file, as it was read: the key is the file's until the file is replaced.
// The file is told by its device, inode, size and change times: a key file removed and made again
// in a live process may get the old inode back, never the old change time as well.
struct CachedKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  std::shared_ptr<const JournalKey> key;
};

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_file(const CachedKey& cached, const struct stat& st) {
  return cached.device == st.st_dev && cached.inode == st.st_ino && cached.size == st.st_size &&
         same_time(cached.modified, st.st_mtim) && same_time(cached.changed, st.st_ctim);
}

std::mutex& cache_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, CachedKey>& cache() {
  static std::map<std::string, CachedKey> keys;
  return keys;
}

std::string key_path(const std::string& folder) { return join_path(folder, JOURNAL_KEY_FILE_NAME); }

std::string hex_of(const crypto::HmacSha256Tag& tag) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(HEX_DIGITS, '0');
  for (std::size_t i = 0; i < tag.size(); ++i) {
    out[2 * i] = digits[tag[i] >> 4];
    out[2 * i + 1] = digits[tag[i] & 0xF];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The member as the writer adds it, after the opening quote of its value.
std::string member_head() { return "\"" + std::string(LINE_PROOF_MEMBER) + "\": \""; }

// The line with its proof added: `{...}` becomes `{..., "line_proof": "<hex>"}`.
std::string with_proof(std::string_view body, std::string_view journal_name, const JournalKey& key) {
  if (body.size() < 2 || body.front() != '{' || body.back() != '}') return std::string(body);
  std::string out(body.substr(0, body.size() - 1));
  if (body.size() > 2) out += ", ";
  out += member_head();
  out += key.proof_of(journal_name, body);
  out += "\"}";
  return out;
}

// What is wrong with the entry at `path` that stands where a key file should be, and what the
// user can do. Only said when the key could not be read: a key is never replaced by the program,
// since the lines proven under it would then no longer be told as this computer's.
std::string key_file_fault(const std::string& path) {
  const std::string shown = "'" + path + "'";
  const std::string way_out =
      "; move it out of the log folder (or remove it) and a new key is made at the next start of a run";
  struct stat st {};
  if (::lstat(win_extended_path(path).c_str(), &st) != 0) {
    return shown + " cannot be examined: " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return shown + " is a link, not a key file" + way_out;
  if (!S_ISREG(st.st_mode)) return shown + " is " + entry_kind_text(st.st_mode) + ", not a key file" + way_out;
  if (st.st_uid != ::geteuid()) {
    return shown + " is owned by another user (uid " + std::to_string(st.st_uid) + "), so it is not used" + way_out;
  }
  if ((st.st_mode & 077) != 0) return shown + " could be read or written by other users, so it is not used" + way_out;
  if (st.st_size == 0) return shown + " is empty, a key is " + std::to_string(JournalKey::SIZE) + " bytes" + way_out;
  if (st.st_size != static_cast<off_t>(JournalKey::SIZE)) {
    return shown + " is " + std::to_string(st.st_size) + " bytes, a key is " + std::to_string(JournalKey::SIZE) +
           way_out;
  }
  return shown + " cannot be read as a key file of this user" + way_out;
}

}  // namespace

JournalKey::~JournalKey() { crypto::cleanse(bytes_); }

std::shared_ptr<const JournalKey> JournalKey::read(const std::string& folder) {
  if (folder.empty() || folder.find('\0') != std::string::npos) return nullptr;
  const std::string path = win_extended_path(key_path(folder));
  // Opened once and checked through that descriptor. A key others could read may be known to
  // them: no proof under it tells this computer's lines.
  std::shared_ptr<JournalKey> key(new JournalKey());
  struct stat st {};
  if (read_user_key_file(path, key->bytes_, ReadableKeyFile::refuse, &st) != 0) return nullptr;
  std::lock_guard guard(cache_lock());
  const auto it = cache().find(path);
  // Every holder of the same key file shares one key.
  if (it != cache().end() && same_file(it->second, st)) return it->second.key;
  cache()[path] = CachedKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, key};
  return key;
}

std::shared_ptr<const JournalKey> JournalKey::read_or_create(const std::string& folder, std::string* why) {
  if (std::shared_ptr<const JournalKey> key = read(folder)) return key;
  if (folder.empty() || folder.find('\0') != std::string::npos) {
    if (why) *why = "no private log folder";
    return nullptr;
  }
  const std::string w_folder = win_extended_path(folder);
  const std::string path = win_extended_path(key_path(folder));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    // Another maker may have committed its key since the first look: the committed key is the one.
    if (std::shared_ptr<const JournalKey> committed = read(folder)) return committed;
    // Something stands there that is no key of this user: it is never replaced.
    if (why) *why = key_file_fault(key_path(folder));
    return nullptr;
  }
  std::shared_ptr<JournalKey> key(new JournalKey());
  int err = 0;
  std::string folder_why;
  try {
    err = create_user_key_file(w_folder, path, key->bytes_, &folder_why);
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return nullptr;
  }
  if (err != 0) {
    if (why) *why = err == -1 ? folder_why : std::string(std::strerror(err));
    return nullptr;
  }
  // Read back through the cache, so that every holder shares the committed file's key.
  if (std::shared_ptr<const JournalKey> committed = read(folder)) return committed;
  if (why) *why = "'" + key_path(folder) + "' cannot be read back";
  return nullptr;
}

std::string JournalKey::proof_of(std::string_view journal_name, std::string_view line) const {
  std::string data(PROOF_LABEL);
  data.append(journal_name);
  data.push_back('\0');
  data.append(line);
  return hex_of(crypto::hmac_sha256(bytes_, data));
}

std::string prove_journal_lines(std::string_view lines, std::string_view journal_name, const JournalKey& key) {
  std::string out;
  out.reserve(lines.size() + 96);
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = lines.size();
    std::size_t body_end = end;
    if (ended && body_end > start && lines[body_end - 1] == '\r') --body_end;
    out += with_proof(lines.substr(start, body_end - start), journal_name, key);
    out.append(lines.substr(body_end, (ended ? end + 1 : end) - body_end));
    start = ended ? end + 1 : end;
  }
  return out;
}

LineProofState journal_line_proof(const JsonValue& entry, std::string_view line, std::string_view journal_name,
                                  const JournalKey* key) {
  if (!entry.is_object() || !entry.contains(std::string(LINE_PROOF_MEMBER))) return LineProofState::absent;
  if (key == nullptr) return LineProofState::invalid;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // `…, "line_proof": "<64 hex>"}` or `{"line_proof": "<64 hex>"}`, the member last.
  const std::string head = member_head();
  const std::size_t tail = head.size() + HEX_DIGITS + 2;  // the member, its closing quote and the brace
  if (line.size() < tail + 1 || line.substr(line.size() - 2) != "\"}") return LineProofState::invalid;
  const std::size_t member_at = line.size() - tail;
  if (line.substr(member_at, head.size()) != head) return LineProofState::invalid;
  const std::string_view hex = line.substr(member_at + head.size(), HEX_DIGITS);
  for (const char c : hex) {
    if (hex_value(c) < 0) return LineProofState::invalid;
  }
  std::string body;
  if (member_at >= 3 && line.substr(member_at - 2, 2) == ", ") {
    body = std::string(line.substr(0, member_at - 2)) + "}";
  } else if (member_at == 1 && line.front() == '{') {
    body = "{}";
  } else {
    return LineProofState::invalid;
  }
  const std::string expected = key->proof_of(journal_name, body);
  const auto bytes = [](std::string_view s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  return crypto::equal_in_constant_time(bytes(expected), bytes(hex)) ? LineProofState::valid : LineProofState::invalid;
}

}  // namespace kestrix
