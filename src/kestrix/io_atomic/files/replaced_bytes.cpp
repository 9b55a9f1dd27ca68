/*
 * Records what an edit replaced in a file and later rebuilds the original from that record. The
 * recording side compares both versions from the front and from the back, and keeps only the
 * original bytes in between, with the sizes and hashes of both versions. The record goes through
 * JSON and is checked again when read back. The undo first proves by size and hash which version
 * the file holds, then assembles head, middle and tail in a staging file, verifies it and commits
 * it over the file.
 */
#include "kestrix/io_atomic/files/replaced_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/base64.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/in_place_edit_copy.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

constexpr std::size_t BLOCK = 1048576;

// A regular file opened for reading (never waiting on a FIFO), with its status.
struct OpenFile {
  platform::UniqueFd fd;
  struct stat st {};
};

OpenFile open_regular(const std::string& w_path) {
  OpenFile f;
  // O_NOFOLLOW makes a symbolic link as the last path component fail here. O_NONBLOCK lets the
  // open of a FIFO return at once, so that the S_ISREG test below can reject it.
  f.fd = platform::UniqueFd(::open(w_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!f.fd.valid()) throw OSError(errno, "Cannot open '" + clean_display_path(w_path) + "'");
  if (::fstat(f.fd.get(), &f.st) != 0) throw OSError(errno, "Cannot read the status of '" + clean_display_path(w_path) + "'");
  if (!S_ISREG(f.st.st_mode)) throw OSError(EINVAL, "'" + clean_display_path(w_path) + "' is not a regular file");
  return f;
}

// Exactly `len` bytes at `offset`; a short read (the file shrank) is an error.
std::string read_at(const OpenFile& f, std::uint64_t offset, std::size_t len) {
  std::string out(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    // pread takes its own offset and leaves the file position alone, so the head and the tail can
    // be read from one descriptor in any order. It may return fewer bytes than asked for, hence
    // the loop.
    const ssize_t n = ::pread(f.fd.get(), out.data() + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot read a file");
    }
    if (n == 0) throw OSError(EIO, "A file became shorter while it was read");
    got += static_cast<std::size_t>(n);
  }
  return out;
}

std::string hash_of(const std::string& w_path) {
  const std::string sha = calc_sha256(w_path);
  // An empty digest is turned into an error here, so it never enters a record or a comparison.
  if (sha.empty()) throw OSError(EIO, "Cannot hash '" + clean_display_path(w_path) + "'");
  return sha;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot write the restored copy");
    }
    // A write may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Copies bytes [offset, offset + len) of `from` to the end of `fd`.
void copy_range(const OpenFile& from, std::uint64_t offset, std::uint64_t len, int fd) {
  while (len > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, BLOCK));
    write_all(fd, read_at(from, offset, n));
    offset += n;
    len -= n;
  }
}

std::uint64_t number_member(const JsonValue& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) {
    // A number may be stored as a signed integer, for example when a JsonValue was built in memory
    // from an int. It is accepted as long as it is not negative.
    if (it != v.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    throw std::runtime_error(std::string("the record has no number '") + key + "'");
  }
  return it->get<std::uint64_t>();
}

std::string text_member(const JsonValue& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end() || !it->is_string()) throw std::runtime_error(std::string("the record has no text '") + key + "'");
  return it->get<std::string>();
}

bool is_sha256_hex(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Example: original "abXcd" and edited "abYYcd" share "ab" and "cd", so head is 2, tail is 2 and
// middle is "X". For a pure insertion the middle is empty.
std::optional<ReplacedBytes> replaced_bytes_of(const std::string& w_original, const std::string& w_edited,
                                               std::uint64_t max_middle) {
  const OpenFile a = open_regular(w_original);
  const OpenFile b = open_regular(w_edited);
  ReplacedBytes r;
  r.original_size = static_cast<std::uint64_t>(a.st.st_size);
  r.edited_size = static_cast<std::uint64_t>(b.st.st_size);
  const std::uint64_t common = std::min(r.original_size, r.edited_size);
  // The bytes both versions share at their start, then at their end (not overlapping the start).
  while (r.head < common) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(common - r.head, BLOCK));
    const std::string x = read_at(a, r.head, n), y = read_at(b, r.head, n);
    const auto diff = std::mismatch(x.begin(), x.end(), y.begin());
    r.head += static_cast<std::uint64_t>(diff.first - x.begin());
    // A difference inside the block ends the scan; a block that matches in full leads to the next
    // one.
    if (diff.first != x.end()) break;
  }
  // The tail may use only what the head left of the shorter file. For "aaa" edited to "aaaa" the
  // head takes all 3 bytes, the tail gets no room, and the middle is empty rather than negative in
  // length.
  const std::uint64_t tail_room = common - r.head;
  while (r.tail < tail_room) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tail_room - r.tail, BLOCK));
    const std::string x = read_at(a, r.original_size - r.tail - n, n), y = read_at(b, r.edited_size - r.tail - n, n);
    const auto diff = std::mismatch(x.rbegin(), x.rend(), y.rbegin());
    r.tail += static_cast<std::uint64_t>(diff.first - x.rbegin());
    if (diff.first != x.rend()) break;
  }
  const std::uint64_t middle = r.original_size - r.head - r.tail;
  // Tested before the middle is read and the files are hashed, so an edit that is too large costs
  // only the comparison.
  if (middle > max_middle) return std::nullopt;
  r.middle = read_at(a, r.head, static_cast<std::size_t>(middle));
  r.original_sha256 = hash_of(w_original);
  r.edited_sha256 = hash_of(w_edited);
  return r;
}

JsonValue replaced_bytes_json(const ReplacedBytes& r) {
  JsonValue v = JsonValue::object();
  v["original_size"] = r.original_size;
  v["original_sha256"] = r.original_sha256;
  v["edited_size"] = r.edited_size;
  v["edited_sha256"] = r.edited_sha256;
  v["head"] = r.head;
  v["tail"] = r.tail;
  v["middle"] = base64_encode(r.middle);
  return v;
}

ReplacedBytes replaced_bytes_from_json(const JsonValue& v) {
  if (!v.is_object()) throw std::runtime_error("the record of the replaced bytes is not an object");
  ReplacedBytes r;
  r.original_size = number_member(v, "original_size");
  r.original_sha256 = text_member(v, "original_sha256");
  r.edited_size = number_member(v, "edited_size");
  r.edited_sha256 = text_member(v, "edited_sha256");
  r.head = number_member(v, "head");
  r.tail = number_member(v, "tail");
  try {
    r.middle = base64_decode_strict(text_member(v, "middle"));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the replaced bytes are not valid Base64: ") + e.what());
  }
  if (!is_sha256_hex(r.original_sha256) || !is_sha256_hex(r.edited_sha256))
    throw std::runtime_error("the record's hashes are not SHA-256 hex digests");
  // The order matters with unsigned numbers: head is checked against edited_size first, so
  // edited_size - head cannot wrap. Head 2, tail 2 and a middle of 1 byte fit an original of 5
  // bytes and an edited file of 6.
  if (r.head > r.edited_size || r.tail > r.edited_size - r.head || r.head + r.tail + r.middle.size() != r.original_size)
    throw std::runtime_error("the record's sizes do not add up");
  return r;
}

ReplacedBytesUndo undo_replaced_bytes(const std::string& w_path, const ReplacedBytes& r) {
  const OpenFile now = open_regular(w_path);
  const std::uint64_t size = static_cast<std::uint64_t>(now.st.st_size);
  // A file of neither size cannot be either version, so it is turned away without hashing it.
  if (size != r.original_size && size != r.edited_size) return ReplacedBytesUndo::changed_since;
  const std::string sha = hash_of(w_path);
  // Tested before the edited version, so repeating an undo reports success and writes nothing.
  if (size == r.original_size && sha == r.original_sha256) return ReplacedBytesUndo::already_original;
  if (size != r.edited_size || sha != r.edited_sha256) return ReplacedBytesUndo::changed_since;

  const std::string staging = staging_path_for(w_path);
  try {
    {
      // The inner scope closes the descriptor before the copy is flushed, checked and committed.
      // Until then the copy is open to its owner alone.
      platform::UniqueFd out(create_fresh_file(staging, 0600));
      if (!out.valid()) throw OSError(errno, "Cannot create the restored copy of '" + clean_display_path(w_path) + "'");
      copy_range(now, 0, r.head, out.get());
      write_all(out.get(), r.middle);
      // The open file is the edited version, so its tail starts at edited_size - tail, not at the
      // offset that it has in the original.
      copy_range(now, r.edited_size - r.tail, r.tail, out.get());
      if (const int err = out.close(); err != 0) throw OSError(err, "Cannot write the restored copy");
    }
    flush_to_disk(staging);
    // The check comes before the commit, so a copy that came out wrong never replaces the file.
    if (static_cast<std::uint64_t>(file_size_of(staging)) != r.original_size || calc_sha256(staging) != r.original_sha256)
      throw OSError(EIO, "The restored copy of '" + clean_display_path(w_path) + "' does not match the original");
    commit_staged_edit(staging, w_path, now.st);
  } catch (...) {
    // Every failure after the staging name is chosen passes here, so the copy is cleaned up before
    // the error goes on to the caller.
    remove_staging_leftover(staging);
    throw;
  }
  return ReplacedBytesUndo::restored;
}

}  // namespace kestrix
