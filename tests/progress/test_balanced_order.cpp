#include <gtest/gtest.h>

#include <algorithm>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/progress/balanced_order.hpp"

using namespace kestrix;

namespace {

const std::set<std::string, std::less<>> kVideo = {".mp4", ".mov"};

// "p1".."pN" photos and "v1".."vM" videos in the order given by `layout` ('p' or 'v').
std::vector<std::string> paths_of(const std::string& layout) {
  std::vector<std::string> out;
  int p = 0;
  int v = 0;
  for (char c : layout) {
    out.push_back(c == 'p' ? "/src/p" + std::to_string(++p) + ".jpg" : "/src/v" + std::to_string(++v) + ".mp4");
  }
  return out;
}

// "p1 p2 v1 ..." for a list of paths made by paths_of.
std::string names(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    const std::string name(path_file_name(p));
    if (!out.empty()) out += ' ';
    out += name.substr(0, name.find('.'));
  }
  return out;
}

}  // namespace

TEST(BalancedOrder, WorkedExamples) {
  struct Case {
    std::string input;  // layout of the input list
    std::string expected;
  };
  const Case cases[] = {
      // 10 photos and 3 videos: each video in the middle of a third of the photos.
      {"ppppppppppvvv", "p1 p2 v1 p3 p4 p5 v2 p6 p7 p8 p9 v3 p10"},
      // 2 photos and 5 videos: the videos carry, the photos are inserted.
      {"ppvvvvv", "v1 v2 p1 v3 v4 p2 v5"},
      // Equal counts alternate, starting with a photo.
      {"vvvppp", "p1 v1 p2 v2 p3 v3"},
      // One photo among four videos.
      {"vvvvp", "v1 v2 p1 v3 v4"},
      // Fewer than four paths: unchanged.
      {"vpp", "v1 p1 p2"},
      // One kind only: unchanged.
      {"pppp", "p1 p2 p3 p4"},
      {"vvvvv", "v1 v2 v3 v4 v5"},
      // Mixed input keeps each kind's own order.
      {"vpvpppp", "p1 p2 v1 p3 p4 v2 p5"},
  };
  for (const auto& c : cases) {
    const auto input = paths_of(c.input);
    const auto before = input;
    EXPECT_EQ(names(interleave_media_for_balanced_indexing(input, kVideo)), c.expected) << c.input;
    EXPECT_EQ(input, before);  // the argument is not changed
  }
}

TEST(BalancedOrder, ExtensionRules) {
  struct Case {
    const char* path;
    const char* ext;
  };
  const Case cases[] = {
      {"/a/b/clip.MP4", ".mp4"}, {"C:\\media\\clip.Mov", ".mov"}, {"/a/.mp4", ""},         {"/a/..mp4", ""},
      {"/a/.x.mp4", ".mp4"},     {"/a.dir/noext", ""},            {"/a/b.tar.gz", ".gz"}, {"/a/trailing.", "."},
      {"/a/VÍDEO.ÁVI", ".ávi"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_path_extension(c.path), c.ext) << c.path;
}

TEST(BalancedOrder, WhatCountsAsAVideo) {
  // Upper-case extensions match; audio, documents and names without an extension go with the photos;
  // an upper-case entry of the set never matches.
  const std::vector<std::string> input = {"/m/a.MP4", "/m/b.mp3", "/m/c", "/m/d.pdf", "/m/e.jpg", "/m/f.MOV"};
  const auto out = interleave_media_for_balanced_indexing(input, kVideo);
  EXPECT_EQ(out, (std::vector<std::string>{"/m/b.mp3", "/m/a.MP4", "/m/c", "/m/d.pdf", "/m/f.MOV", "/m/e.jpg"}));

  const std::set<std::string, std::less<>> upper = {".MP4"};
  const std::vector<std::string> vids = {"/m/1.mp4", "/m/2.jpg", "/m/3.mp4", "/m/4.jpg"};
  EXPECT_EQ(interleave_media_for_balanced_indexing(vids, upper), vids);
}

TEST(BalancedOrder, DuplicatesAndTheSystemVideoSet) {
  const std::vector<std::string> input = {"/x/a.jpg", "/x/a.jpg", "/x/b.mkv", "/x/c.jpg", "/x/b.mkv", "/x/d.jpg"};
  auto out = interleave_media_for_balanced_indexing(input, VIDEO_EXTS);
  EXPECT_EQ(out, (std::vector<std::string>{"/x/a.jpg", "/x/b.mkv", "/x/a.jpg", "/x/c.jpg", "/x/b.mkv", "/x/d.jpg"}));
  auto sorted_in = input;
  std::sort(sorted_in.begin(), sorted_in.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, sorted_in);
}
