/*
 * The tests compare destination folders, built from a library root, a bucket and optional parts,
 * as exact strings, and create nothing on disk. A sub-path is split at both kinds of slash and
 * each piece is cleaned on its own, with a fallback name where nothing usable is left. Passing the
 * Windows style explicitly gives backslash results on any host, and the calls without a style
 * expect forward slashes.
 */
#include <gtest/gtest.h>

#include "kestrix/io_atomic/files/output_dirs.hpp"

using namespace kestrix;

namespace {
constexpr PathStyle W = PathStyle::windows;
}

TEST(OutputDirs, QuarantineWindowsExamples) {
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Phase1_Hygiene", "photos", "", W),
            R"(D:\Lib\Kestrix Quarantine\Phase1_Hygiene\Photos_And_Videos)");
  // An empty profile adds no folder at all, unlike an unknown one, which becomes General.
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Orphan_Sidecars", "", "", W), R"(D:\Lib\Kestrix Quarantine\Orphan_Sidecars)");
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib\)", "Audio_Messages", "", "2024/05/03", W),
            R"(D:\Lib\Kestrix Quarantine\Audio_Messages\2024\05\03)");
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Exact_Duplicates", "cinema", "", W),
            R"(D:\Lib\Kestrix Quarantine\Exact_Duplicates\General)");
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Exact_Duplicates", "Photos", "", W),
            R"(D:\Lib\Kestrix Quarantine\Exact_Duplicates\General)");
  // The sub-path splits into "a", "b", "..", " c ", "?" and "CON". The dots, the question mark and
  // the reserved device name each turn into Misc, so the depth of six folders is kept, and " c "
  // is only trimmed.
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Corrupted_Or_Empty", "", R"(a\b/../ c /?/CON)", W),
            R"(D:\Lib\Kestrix Quarantine\Corrupted_Or_Empty\a\b\Misc\c\Misc\Misc)");
  EXPECT_EQ(get_quarantine_dir(R"(D:\Lib)", "Music_Album_Duplicates", "", "AC/DC", W),
            R"(D:\Lib\Kestrix Quarantine\Music_Album_Duplicates\AC\DC)");
  // A bare drive is joined without a backslash, which keeps the path relative to that drive's
  // current folder. Adding one would point at the root of the drive instead.
  EXPECT_EQ(get_quarantine_dir("D:", "Short_Audio", "", "2024/05", W), R"(D:Kestrix Quarantine\Short_Audio\2024\05)");
  EXPECT_EQ(get_quarantine_dir("", "Orphan_Sidecars", "", "", W), R"(Kestrix Quarantine\Orphan_Sidecars)");
}

// The match is exact and case-sensitive. The empty profile maps to General here, so the quarantine
// builder has to leave the tag out by itself when no profile is given.
TEST(OutputDirs, ProfileTags) {
  EXPECT_EQ(profile_quarantine_tag("photos"), "Photos_And_Videos");
  EXPECT_EQ(profile_quarantine_tag("movies"), "Movies_And_Series");
  EXPECT_EQ(profile_quarantine_tag("music"), "Music_And_Audio");
  EXPECT_EQ(profile_quarantine_tag("MUSIC"), "General");
  EXPECT_EQ(profile_quarantine_tag(""), "General");
}

TEST(OutputDirs, MessengersWindowsExamples) {
  EXPECT_EQ(get_messengers_dir(R"(D:\Lib)", "WhatsApp", "WhatsApp Images/Sent", W),
            R"(D:\Lib\Kestrix Messengers\WhatsApp\WhatsApp Images\Sent)");
  EXPECT_EQ(get_messengers_dir(R"(D:\Lib)", "", "", W), R"(D:\Lib\Kestrix Messengers\Other_Messengers)");
  EXPECT_EQ(get_messengers_dir(R"(D:\Lib)", "Telegram", "", W), R"(D:\Lib\Kestrix Messengers\Telegram)");
  // The messenger name is a single folder, so its slash is dropped and not treated as a separator.
  // An unusable sub-path piece falls back to Media here, not to Misc as in quarantine.
  EXPECT_EQ(get_messengers_dir(R"(D:\Lib)", "Signal/Beta", "..", W), R"(D:\Lib\Kestrix Messengers\SignalBeta\Media)");
  EXPECT_EQ(get_messengers_dir(R"(D:\Lib)", "???", "", W), R"(D:\Lib\Kestrix Messengers\Other_Messengers)");
}

TEST(OutputDirs, History) {
  // An empty library yields no history folder, whereas the quarantine builder answers the same
  // input with a relative path. A caller has to test for the empty string before using the result.
  EXPECT_EQ(get_history_dir("", W), "");
  EXPECT_EQ(get_history_dir(R"(D:\Lib)", W), R"(D:\Lib\Kestrix History)");
  EXPECT_EQ(get_history_dir(""), "");
}

TEST(OutputDirs, PosixForms) {
  EXPECT_EQ(get_quarantine_dir("/srv/lib", "Phase1_Hygiene", "music"), "/srv/lib/Kestrix Quarantine/Phase1_Hygiene/Music_And_Audio");
  EXPECT_EQ(get_quarantine_dir("/srv/lib/", "Audio_Messages", "", "2024\\05/03"),
            "/srv/lib/Kestrix Quarantine/Audio_Messages/2024/05/03");
  // No segment can climb out of its bucket.
  EXPECT_EQ(get_quarantine_dir("/srv/lib", "Exact_Duplicates", "", "../../etc"),
            "/srv/lib/Kestrix Quarantine/Exact_Duplicates/Misc/Misc/etc");
  EXPECT_EQ(get_messengers_dir("/srv/lib", "WhatsApp", "WhatsApp Images/Sent"),
            "/srv/lib/Kestrix Messengers/WhatsApp/WhatsApp Images/Sent");
  EXPECT_EQ(get_history_dir("/srv/lib"), "/srv/lib/Kestrix History");
}
