#pragma once
// The staging path guards: every name that comes from outside the station (a listing's file name,
// a path-map entry, a delivery name built from a client path) becomes a staging path only through
// these. Both are pure: they test the name as text, normalise lexically and check that the result
// is the root or lies below it; they never look at the disk. The name tests keep the lab's rules
// (both separators, drive designators and control characters refused); normalisation and
// containment follow POSIX and compare components case-sensitively.
//
// A guard cannot see links on the disk, so a caller that writes to a guarded path first refuses a
// link between the root and the target (`refuse_links_between`).

#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* REMOTE_NAME_INVALID_MESSAGE = "Nome de arquivo remoto inválido.";
inline constexpr const char* REMOTE_NAME_OUTSIDE_MESSAGE = "Destino remoto fora da pasta de staging.";
inline constexpr const char* RELATIVE_NAME_INVALID_MESSAGE = "Caminho relativo inválido.";
inline constexpr const char* RELATIVE_NAME_OUTSIDE_MESSAGE = "Destino fora da pasta de staging.";

// A refused name or a result outside the root; what() is one of the texts above.
class StagingGuardError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// `p` absolute (a relative path taken from the current folder) and lexically normalised: "." and
// empty components dropped, ".." resolved ("/.." is "/"), no trailing "/". Links are not resolved.
std::string normalise_absolute(std::string_view p);
// True when the normalised `path` is the normalised `root` or lies below it (component-wise,
// case-sensitive).
bool path_within(std::string_view root, std::string_view path);

// The path of the single file name `name` inside `root`. Throws StagingGuardError.
std::string _safe_join_under(std::string_view root, std::string_view name);
// As above for a value that may not be text (a listing field that is missing or a number).
std::string _safe_join_under_json(std::string_view root, const JsonValue& name);

// The path of `relative_name` ("/" or "\" separated) inside `root`. Throws StagingGuardError.
std::string _safe_relative_join(std::string_view root, std::string_view relative_name);
std::string _safe_relative_join_json(std::string_view root, const JsonValue& relative_name);

// Throws StagingGuardError(`message`) when a component of `target` below `root` (the target
// included) exists as a symbolic link. `target` is a path the guards gave for `root`.
void refuse_links_between(std::string_view root, std::string_view target, const char* message);

}  // namespace kestrix::vault_bridge
