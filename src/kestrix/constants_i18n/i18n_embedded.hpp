#pragma once
// The interface-text files as compiled into the program (generated at build time from
// resources/i18n/<iso>.json). Only the translation table's loader reads these.

#include <cstddef>
#include <span>

namespace kestrix::i18n_embedded {

struct EmbeddedLanguageFile {
  const char* iso;            // two-letter language code, the file's name
  const unsigned char* data;  // the file's bytes (UTF-8 JSON), followed by a zero byte
  std::size_t size;           // number of bytes, without the zero
};

// Every embedded file, in order of language code. A language whose file is not in the source
// tree yet is simply not here.
std::span<const EmbeddedLanguageFile> embedded_language_files();

}  // namespace kestrix::i18n_embedded
