#pragma once
// Whether two audiobook editions are the same work (one big file and a folder of chapters, or
// two copies in folders whose names differ slightly), while different volumes of one series never
// are; and the text folds that the test compares.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kestrix/media_cinema_audio/audio/audiobook_editions.hpp"

namespace kestrix {

inline constexpr std::string_view AB_REASON_SINGLE_VS_MULTI = "Audiobook Duplicate Edition (Single-File vs Multi-Chapter)";
inline constexpr std::string_view AB_REASON_VARIANT = "Audiobook Duplicate Edition (Variant Folder / Format)";

// The text without diacritics: compatibility decomposition (NFKD), then every character of a
// canonical combining class other than 0 dropped ("Edição" -> "Edicao", "ﬁ" -> "fi").
std::string _ab_strip_accents(std::string_view text);

// The explicit book or volume number of a title ("Vol. 03" -> "3", "Livro 2", "#4", a trailing
// "- 10"), one or two digits without leading zeros; nullopt when the title names none.
std::optional<std::string> extract_audiobook_volume_number(std::string_view raw_title);

// The title folded for fuzzy comparison: lower-case ASCII letters, digits and single spaces,
// without brackets, years from 1900 to 2099 and format or edition words.
std::string normalize_audiobook_title(std::string_view raw_title);

// The author's name tokens (two or more characters, not a placeholder word); word order does
// not matter.
std::set<std::string> normalize_audiobook_author(std::string_view raw_author);

// (same, reason): the reason is one of the two texts above when same, else empty.
std::pair<bool, std::string> are_audiobook_editions_same_work(const AudiobookEdition& ed_a, const AudiobookEdition& ed_b,
                                                              double max_duration_rel_diff = 0.14);

}  // namespace kestrix
