#pragma once
// What every window of the program does with its Tcl side: it registers its callbacks as commands it
// owns (deleted when the window object goes) and asks whether its widget is still there.

#include <functional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

// True when `path` names an existing widget; false when it does not or when the interpreter can no
// longer answer (it is being torn down).
bool widget_exists(Interp& tk, const std::string& path);

// The first free path `parent` + `stem` + n (n = 1, 2, ...) for a new top-level window; `parent`
// is "" for the root.
std::string free_child_path(Interp& tk, const std::string& parent, const std::string& stem);

// Destroys the widget at `path` when there is one; an empty path, a missing widget or an error of
// the toolkit (a window half built when its construction failed) is let be.
void destroy_widget_if_exists(Interp& tk, const std::string& path);

// Registers `fn` as a command and records its name in `owned`, for delete_owned_commands.
std::string create_owned_command(Interp& tk, std::vector<std::string>& owned, std::function<void()> fn);
std::string create_owned_command(Interp& tk, std::vector<std::string>& owned, CommandFn fn);

// Deletes every command recorded in `owned`.
void delete_owned_commands(Interp& tk, const std::vector<std::string>& owned);

}  // namespace kestrix::tk
