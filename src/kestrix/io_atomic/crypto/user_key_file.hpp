#pragma once
// The per-user secret key files of the private log folder (mode 0600, in a folder of mode 0700):
// a fixed number of random bytes, made once and read back on every later use. The secret wrapping
// and the proof of journal lines each keep one.

#include <span>
#include <string>

namespace kestrix {

// Reads the key file at `path` (never through a link, never waiting on a FIFO) into `out`, which
// must be filled exactly. Returns 0, ENOENT when there is none, another errno, or EINVAL for a file
// that is no such key (not a regular file, another size, another owner). A key file that others
// may read is tightened to 0600.
int read_user_key_file(const std::string& path, std::span<unsigned char> out);

// Makes a new key file at `path` inside `folder` (made, mode 0700, when missing) from secure random
// bytes, and leaves the key in `out`. Two callers racing both end with the same key: the file is
// written under a private temporary name, forced to disk and committed with a rename that never
// replaces; the loser reads the winner's key. Returns 0 or an errno; -1 when the folder cannot be
// made (`why` then says why). Throws CryptoError when the random source fails (`out` wiped).
int create_user_key_file(const std::string& folder, const std::string& path, std::span<unsigned char> out,
                         std::string* why = nullptr);

}  // namespace kestrix
