#pragma once
// Standard Base64 (RFC 4648 alphabet with '=' padding): the one encoder and the decoders every
// layer shares, a strict one for the program's own stored texts and a lenient one for texts
// that others wrote.

#include <string>
#include <string_view>

namespace kestrix {

// Standard Base64 (RFC 4648 alphabet with '=' padding, no line breaks).
std::string base64_encode(std::string_view bytes);
// Strict standard Base64: every character in the alphabet, length a multiple of four, at most
// two '=' and only at the very end. Raises InvalidArgumentError otherwise (the message never
// repeats the input).
std::string base64_decode_strict(std::string_view text);
// Standard Base64 decoded leniently: characters outside A-Z, a-z, 0-9, '+', '/' and '=' are
// skipped (also the '-' and '_' of the URL-safe alphabet); what remains must form whole groups of
// four, padded only at the end. Throws InvalidArgumentError otherwise.
std::string decode_base64_lenient(std::string_view text);

}  // namespace kestrix
