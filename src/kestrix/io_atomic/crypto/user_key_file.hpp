#pragma once
// The per-user secret key files of the private log folder (mode 0600, in a folder of mode 0700):
// a fixed number of random bytes, made once and read back on every later use. The secret wrapping
// and the proof of journal lines each keep one.

#include <sys/stat.h>

#include <span>
#include <string>

namespace kestrix {

// What becomes of a key file that group or others may read (but not write): the secret wrapping
// tightens it to 0600 and goes on; the proof of journal lines refuses it, since a key others could
// read may be known to them.
enum class ReadableKeyFile { tighten, refuse };

// Reads the key file at `path` into `out`, which must be filled exactly. The file is opened once,
// never through a link and never waiting on a FIFO, and is checked and read through that one
// descriptor; `opened`, when given, gets its status from it. Returns 0, ENOENT when there is none,
// ELOOP for a link in its place, another errno, or EINVAL for a file that is no such key: not a
// regular file of this user that no group or other user can write (platform::private_file_fault),
// another size, or readable by others when `readable` says refuse.
int read_user_key_file(const std::string& path, std::span<unsigned char> out,
                       ReadableKeyFile readable = ReadableKeyFile::tighten, struct stat* opened = nullptr);

// Makes a new key file at `path` inside `folder` (made, mode 0700, when missing) from secure random
// bytes, and leaves the key in `out`. Two callers racing both end with the same key: the file is
// written under a private temporary name, forced to disk and committed with a rename that never
// replaces; the loser reads the winner's key. Returns 0 or an errno; -1 when the folder cannot be
// made (`why` then says why). Throws CryptoError when the random source fails (`out` wiped).
int create_user_key_file(const std::string& folder, const std::string& path, std::span<unsigned char> out,
                         std::string* why = nullptr);

}  // namespace kestrix
