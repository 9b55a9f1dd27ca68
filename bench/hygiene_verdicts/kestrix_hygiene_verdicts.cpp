// Prints, for every picture under the folders given, the answers the photo phases give it: the
// ingest's hygiene verdict, the document pass's verdict, the face answer on the whole upright
// picture, whether the similarity pass leaves it out as a document, its signature and its clone
// fingerprint. By default the answers are worked out as the photo phases work them out (the
// ingest's one decode, its later answers kept by SHA-256 and read back by the later passes); with
// --reference every answer is worked out on its own from the path, each measure decoding the
// whole picture itself. The two outputs of one tree must be the same, line for line.
//
//   kestrix_hygiene_verdicts [-j N] [--reference]
//       [--only hygiene|document|face|skip|signature|fingerprint] FOLDER...
//     one tab-separated line a file, sorted by path ("-" for the answers not asked for)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "picture_files.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/answer_audit.hpp"

int main(int argc, char** argv) {
  int jobs = 4;
  bool reference = false;
  kestrix::AnswersAsked asked;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--reference") {
      reference = true;
      continue;
    }
    if (arg == "--only" && i + 1 < argc) {
      const std::string only = argv[++i];
      asked = kestrix::AnswersAsked{only == "hygiene", only == "document", only == "face",
                                    only == "skip",    only == "signature", only == "fingerprint"};
      continue;
    }
    kestrix::bench::add_picture_files(arg, files);
  }
  kestrix::initialize_image_library();
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines(files.size());
  kestrix::DocumentAnswerStore store;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const kestrix::PictureAnswerSet a = reference ? kestrix::reference_picture_answers(files[i], asked)
                                                      : kestrix::phased_picture_answers(files[i], store, asked);
        lines[i] = kestrix::picture_answer_line(files[i], a);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const std::string& l : lines) std::fputs(l.c_str(), stdout);
  return 0;
}
