#pragma once
// Tk's own dialogs (message boxes, the folder chooser, the file boxes) in the program's language:
// their buttons and labels ("Yes"/"No", "OK"/"Cancel", "Directory:", "Selection:") come from Tk's
// message catalogue, whose locale follows the language chosen in the program, not the system's.
// Tk ships catalogues for several of the languages (French, Spanish, Italian, Portuguese,
// simplified Chinese); the program adds the texts of the others it speaks.

#include <string>
#include <string_view>

#include "kestrix/tk/interp.hpp"

namespace kestrix {

// The catalogue locale of a language of the program ("Français" -> "fr", "中文 (简体)" -> "zh_cn").
std::string tk_dialog_locale(std::string_view lang);

// Sets Tk's catalogue locale for `lang` (interface thread), with the program's own texts of Tk's
// dialogs in the languages Tk has none of.
void apply_tk_dialog_language(tk::Interp& tk, std::string_view lang);

}  // namespace kestrix
