// Reads one journal copy through the journal reader and prints what it decided and the peak
// resident size, for measuring the memory a hostile copy can take (run it under /usr/bin/time -v).
//
//   kestrix_journal_read_peak PRIVATE_MANIFEST COPY
//   kestrix_journal_read_peak --make-one-line MIB PATH      (writes a copy of one line of MIB MiB)
//   kestrix_journal_read_peak --make-lines N PRIVATE_MANIFEST (writes N journal lines and their record)

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

int main(int argc, char** argv) {
  using namespace kestrix;
  if (argc == 4 && std::string(argv[1]) == "--make-one-line") {
    std::ofstream out(argv[3], std::ios::binary);
    out << "{\"original_src\": \"/src/a\", \"final_dst\": \"";
    const std::string block(1 << 20, 'a');
    for (int i = 0; i < std::stoi(argv[2]); ++i) out << block;
    out << "\"}\r\n";
    return out ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "--make-lines") {
    const std::string manifest = argv[3];
    std::ofstream out(manifest, std::ios::binary);
    for (long i = 0, n = std::stol(argv[2]); i < n; ++i) {
      out << "{\"timestamp\": 1700000000.0, \"original_src\": \"/home/user/Pictures/Holidays 2019/IMG_" << i
          << ".jpg\", \"final_dst\": \"/media/library/Kestrix Photos/2019/07/photo_" << i
          << ".jpg\", \"action\": \"moved_atomic\", \"size\": 4123456, \"sha256\": \""
          << std::string(64, 'a') << "\"}\r\n";
    }
    out.close();
    write_source_record(source_record_path(manifest), std::string(path_file_name(manifest)), {});
    return out ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrix_journal_read_peak PRIVATE_MANIFEST COPY\n");
    return 2;
  }
  const TrustedJournal j = read_trusted_journal(argv[1], argv[2]);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const char* state = j.state == JournalTrust::ours ? "ours" : j.state == JournalTrust::refused ? "refused" : "unreadable";
  std::printf("state=%s lines=%zu foreign=%zu peak_rss_kb=%ld reason=%s\n", state, j.lines.size(), j.foreign_lines,
              usage.ru_maxrss, j.reason.c_str());
  return 0;
}
