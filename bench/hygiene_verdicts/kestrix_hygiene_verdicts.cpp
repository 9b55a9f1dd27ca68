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
  bool reference = false;
  kestrix::AnswersAsked asked;
  const kestrix::bench::PictureToolArgs args = kestrix::bench::read_picture_tool_args(argc, argv, 4, "kestrix_hygiene_verdicts [-j N] [--reference] [--only ANSWER] FOLDER...", [&](int& i) {
    const std::string arg = argv[i];
    if (arg == "--reference") {
      reference = true;
      return true;
    }
    if (arg == "--only" && i + 1 < argc) {
      const std::string only = argv[++i];
      asked = kestrix::AnswersAsked{only == "hygiene", only == "document", only == "face",
                                    only == "skip",    only == "signature", only == "fingerprint"};
      return true;
    }
    return false;
  });
  const std::vector<std::string>& files = args.files;
  kestrix::initialize_image_library();
  std::vector<std::string> lines(files.size());
  kestrix::DocumentAnswerStore store;
  kestrix::bench::run_on_threads(files.size(), args.jobs, [&](std::size_t i) {
    const kestrix::PictureAnswerSet a = reference ? kestrix::reference_picture_answers(files[i], asked)
                                                  : kestrix::phased_picture_answers(files[i], store, asked);
    lines[i] = kestrix::picture_answer_line(files[i], a);
  });
  for (const std::string& l : lines) std::fputs(l.c_str(), stdout);
  return 0;
}
