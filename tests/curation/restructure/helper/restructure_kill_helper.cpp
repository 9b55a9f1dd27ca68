// Restructures a collection like the window's worker would, and SIGKILLs itself at a chosen
// rename: argv = collection folder, manifest folder, layout, kill at (the n-th rename, 0 for
// never), "before" or "after" (that rename). Prints the result's entries when it gets through.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "restructure_fake_host.hpp"

int main(int argc, char** argv) {
  using namespace kestrix;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s collection logs layout kill_at before|after\n", argv[0]);
    return 2;
  }
  const std::string collection = argv[1];
  const std::string logs = argv[2];
  const int layout = std::atoi(argv[3]);
  const long kill_at = std::atol(argv[4]);
  const bool after = std::string(argv[5]) == "after";

  FileSystemOps ops = real_file_system_ops();
  long renames = 0;
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (kill_at > 0 && ++renames == kill_at) {
      if (after) real_file_system_ops().rename_no_replace(from, to);
      ::raise(SIGKILL);
    }
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(ops);
  test::FakeRestructureHost host(logs);
  const restructure::RestructureResult r = restructure::restructure_library_folders(host, collection, layout);
  std::cout << r.to_json().dump() << "\n";
  return 0;
}
