/*
 * The lookup tries the program root, the package folder, the launch folder and the executable's
 * folder in that order and returns the first path that exists. When none does, it returns the last
 * candidate, so a result is no proof that the resource is there. Most tests pass in locations from
 * a temporary layout, while the last two tests use the running test program itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/io_atomic/files/resources.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// An installed-looking layout in a temporary folder: program root, package folder, launch folder
// and executable folder, each empty.
struct Layout {
  test::TempDir tmp;
  ResourceLocations where;
  Layout() {
    for (const char* d : {"root", "pkg", "launch", "bin", "work"}) fs::create_directories(tmp / d);
    where.root_dir = (tmp / "root").string();
    where.package_dir = (tmp / "pkg").string();
    where.argv0 = (tmp / "launch" / "kestrix").string();
    where.cwd = (tmp / "work").string();
    where.exe_path = (tmp / "bin" / "kestrix").string();
  }
  // The path is returned in the same spelling that in() produces, so results can be compared as
  // plain strings. Missing parent folders are made first, because a resource name may contain
  // subfolders.
  std::string put(const char* dir, const std::string& name) {
    const auto p = tmp / dir / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
    return p.string();
  }
  std::string in(const char* dir, const std::string& name) const { return (tmp / dir / name).string(); }
};

}  // namespace

TEST(ResourceLookup, CandidatesInOrder) {
  Layout l;
  EXPECT_EQ(resource_candidates("icone.ico", l.where),
            (std::vector<std::string>{l.in("root", "icone.ico"), l.in("pkg", "icone.ico"), l.in("launch", "icone.ico"),
                                      l.in("bin", "icone.ico")}));
}

TEST(ResourceLookup, FirstExistingCandidateWins) {
  struct Case {
    std::vector<const char*> present;  // folders holding the resource
    const char* expected;              // folder of the result
  };
  const Case cases[] = {
      {{"root", "pkg", "launch", "bin"}, "root"},
      {{"pkg", "bin"}, "pkg"},
      {{"launch", "bin"}, "launch"},
      {{"bin"}, "bin"},
      {{}, "bin"},  // nowhere: the executable's folder, although nothing is there
  };
  for (const auto& c : cases) {
    // A new layout for each row keeps files of an earlier row from satisfying a later lookup.
    Layout l;
    for (const char* d : c.present) l.put(d, "manual.html");
    EXPECT_EQ(get_resource_path("manual.html", l.where), l.in(c.expected, "manual.html")) << c.expected;
  }
}

TEST(ResourceLookup, WithoutAnExecutablePathTheLaunchFolderIsLast) {
  Layout l;
  // An empty executable path drops its candidate instead of producing one in an empty folder. The
  // fallback is then the launch folder, which shows that it follows the end of the list and not a
  // fixed place.
  l.where.exe_path.clear();
  EXPECT_EQ(resource_candidates("x", l.where).size(), 3u);
  EXPECT_EQ(get_resource_path("x", l.where), l.in("launch", "x"));
}

TEST(ResourceLookup, RelativeLaunchPathResolvesAgainstTheWorkingFolder) {
  Layout l;
  // Seen from the work folder this leads to the launch folder. The expected path contains no "..",
  // so the launch folder has to be normalised before the name is joined to it.
  l.where.argv0 = "../launch/kestrix";
  l.put("launch", "privacidade.txt");
  EXPECT_EQ(get_resource_path("privacidade.txt", l.where), l.in("launch", "privacidade.txt"));
  l.where.argv0 = "kestrix";  // started through the search path: the working folder
  l.put("work", "lab_config.json");
  EXPECT_EQ(get_resource_path("lab_config.json", l.where), l.in("work", "lab_config.json"));
}

TEST(ResourceLookup, FoldersCountAndLongPathsAreFound) {
  Layout l;
  // A folder satisfies the lookup as well as a file does, so callers can ask for a whole resource
  // folder by name.
  fs::create_directories(l.tmp / "pkg" / "cascades");
  EXPECT_EQ(get_resource_path("cascades", l.where), l.in("pkg", "cascades"));

  std::string deep = "sub";
  // The thirty segments add 800 characters to "sub", which puts the full path well beyond the
  // length asserted below.
  for (int i = 0; i < 30; ++i) deep += "/folder_with_a_long_name_" + std::to_string(i);
  const std::string name = deep + "/cidades_gps.json";
  const auto made = l.put("root", name);
  ASSERT_GT(made.size(), 260u);
  EXPECT_EQ(get_resource_path(name, l.where), made);
}

TEST(ResourceLookup, TheProgramsOwnResourcesAreFound) {
  // The tests run from the build tree: the source tree's resource folder serves them.
  for (const char* name : {WINDOW_ICON_FILE_NAME, HEADER_LOGO_FILE_NAME}) {
    const auto path = get_resource_path(name);
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::path(path).filename(), name);
  }
  // These checks tie the test to its executable's name and to a resources folder beside it.
  // Renaming the test program or moving that folder means changing them too.
  const auto where = current_resource_locations();
  EXPECT_EQ(fs::path(where.exe_path).filename(), "test_io_files");
  EXPECT_EQ(fs::path(where.argv0).filename(), "test_io_files");
  EXPECT_EQ(where.root_dir, (fs::path(where.exe_path).parent_path() / "resources").string());
}

TEST(ProgramIdentity, OnlyWritesTheDebugLine) {
  test::AppLogCapture log;
  // The call is expected to report registration as unavailable through a single log line and to
  // return normally, without throwing.
  set_windows_app_user_model_id();
  const auto lines = log.starting_with("AppUserModelID registration unavailable: ");
  ASSERT_EQ(lines.size(), 1u);
  // The identifier is written out here, so a change to it in the program has to be repeated in
  // this line.
  EXPECT_NE(lines[0].find("Kestrix.Tavirel.6.0.2"), std::string::npos);
}
