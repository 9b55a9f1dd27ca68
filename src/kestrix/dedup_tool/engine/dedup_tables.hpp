#pragma once
// The duplicate finder's fixed vocabulary: the folders it never scans, the extensions that mark
// installed software, operating-system and temporary junk, the category and minimum-size choices
// of its window, and the copy-suffix rule. Every name and extension is lower case with its dot;
// callers lower-case their side (full Unicode) before a look-up.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrix::dedup {

using NameSet = std::unordered_set<std::string>;

extern const NameSet SYSTEM_PROTECTED_DIRS;
extern const NameSet SOFTWARE_TRIGGER_EXTS;
extern const NameSet OS_JUNK_FILENAMES;
extern const NameSet TEMP_JUNK_EXTS;

// The window's file categories in their order; an empty optional means no filter.
extern const std::vector<std::pair<std::string, std::optional<std::set<std::string>>>> CATEGORY_EXTS;
// The window's minimum sizes in their order, in bytes.
extern const std::vector<std::pair<std::string, std::int64_t>> MIN_SIZE_OPTIONS;

// The copy-suffix pattern (matched caseless, with Unicode white space and digits).
extern const char* const COPY_SUFFIX_RE;

// The extension set of a category label; nullopt (no filter) for "Todos os Arquivos" and for an
// unknown label.
std::optional<std::set<std::string>> category_exts_for(std::string_view label);
// The size of a size label; 1 for an unknown label.
std::int64_t min_size_for(std::string_view label);


bool is_os_junk_filename(std::string_view fname);
bool is_temp_junk_filename(std::string_view fname);

// The temporary names the program's writers copy into before a rename gives the file its final
// name ("<name><tag><pid>_<tid>.tmp"): the atomic write's ".staging_" and its backup's ".bak_",
// the finder's ".staging_dedup_", the vault's ".dec_".
extern const std::vector<std::string_view> PROGRAM_STAGING_TAGS;
// True when `fname` is such a staging name of a process that may still be writing it (it runs,
// or it is this process): a file another run of the program is filling in, never junk to set aside.
bool is_live_staging_name(std::string_view fname);

// The first name (code point order, case-sensitive) whose extension marks software, or "".
std::string software_trigger_in(std::vector<std::string> names);
// Lists `dir_path`'s own entries and returns their software trigger; "" when there is none or
// the folder cannot be listed.
std::string has_software_executables(std::string_view dir_path);

// The base of a stem that ends in one copy suffix (white space stripped), or nullopt.
std::optional<std::string> extract_copy_variant_base_stem(std::string_view stem);

// True when `path_str` or a folder between it and `stop_root` (not the stop folder itself) is a
// link, junction or mount point.
// With `memo`, each folder's own answer is remembered there (by its full path) and asked of the
// file system once: for a walk whose ancestors stay in place while it runs.
bool _has_reparse_ancestor(std::string_view path_str, std::string_view stop_root,
                           std::unordered_map<std::string, bool>* memo = nullptr);

}  // namespace kestrix::dedup
