/*
 * Checks the text block, status line and release notes that the updater shows for a version check.
 * result() supplies one complete check result as a baseline, and the tests alter single fields of
 * it before building the text again. notes() turns literal JSON into the manifest value that the
 * notes lookup takes.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrix/updater/window/update_details.hpp"

using namespace kestrix;

namespace {

// The latest version has no leading "v" and the installed one has, yet both are expected with
// exactly one. The size is 1.5 * 1048576 bytes, so it prints as 1.50 MB without rounding.
UpdateCheckResult result() {
  UpdateCheckResult r;
  r.latest_version = "6.1.0";
  r.released_at = "2026-12-01";
  r.download_url = "https://downloads.example.org/k.exe";
  r.installer_sha256 = std::string(64, 'a');
  r.file_size_bytes = 1572864;
  r.current_version = "v6.0.2";
  r.has_update = true;
  return r;
}

ManifestValue notes(const char* json) { return parse_manifest_json(json); }

}  // namespace

TEST(UpdateDetails, TheSevenLinesWithTheirColumns) {
  // Exact equality also pins the end: without notes the text stops at the digest, with no newline
  // after it.
  EXPECT_EQ(update_details_text(result(), "English"),
            "Current Installed : v6.0.2\n"
            "Official Release  : v6.1.0 (2026-12-01)\n"
            "Signature Status  : RSA-PSS SHA-256 VERIFIED \u2714\n"
            "Installer Size    : 1.50 MB\n"
            "Installer SHA-256 : " + std::string(64, 'a'));
  UpdateCheckResult r = result();
  // The two newlines at the end of the note are expected to be trimmed.
  r.notes = notes(R"({"en": "Fixes\n\n"})");
  EXPECT_EQ(update_details_text(r, "English").substr(update_details_text(r, "English").find("\n\nRelease")),
            "\n\nRelease Notes:\nFixes");
}

TEST(UpdateDetails, SizesDatesAndVersionLetters) {
  struct Case {
    std::int64_t bytes;
    // Size 0 counts as unknown and prints a dash. Otherwise two decimals are rounded: 1048575 /
    // 1048576 gives 1.00 and 5000 / 1048576 gives 0.00.
    const char* line;
  } sizes[] = {{0, "Installer Size    : \u2014"}, {1572864, "Installer Size    : 1.50 MB"},
               {1048575, "Installer Size    : 1.00 MB"}, {5000, "Installer Size    : 0.00 MB"}};
  for (const auto& c : sizes) {
    UpdateCheckResult r = result();
    r.file_size_bytes = c.bytes;
    EXPECT_NE(update_details_text(r, "English").find(c.line), std::string::npos) << c.bytes;
  }
  UpdateCheckResult r = result();
  r.released_at = "";
  // Both letters are dropped before one "v" is added, so "vV6.1" shows as v6.1.
  r.latest_version = "vV6.1";
  r.installer_sha256 = "";
  const std::string text = update_details_text(r, "English");
  EXPECT_NE(text.find("Official Release  : v6.1 (\u2014)"), std::string::npos) << text;
  EXPECT_NE(text.find("Installer SHA-256 : (not provided)"), std::string::npos);
  EXPECT_EQ(update_status_for(r, "English").text, "\U0001F680 New version available: v6.1 (installed: v6.0.2)");
  EXPECT_EQ(update_status_for(r, "English").colour_key, "warning");
  // Only the flag changes; the text then names the installed version in place of the latest.
  r.has_update = false;
  EXPECT_EQ(update_status_for(r, "English").text, "\u2714 You are running the latest version (v6.0.2).");
  EXPECT_EQ(update_status_for(r, "English").colour_key, "success");
}

TEST(UpdateDetails, NotesInTheWindowsLanguage) {
  // The lookup tries the window's language, then English, then gives an empty string. An empty
  // translation counts as absent, and a lone French note is not used for a Portuguese window. A
  // bare JSON string has no languages and is returned as it is.
  const ManifestValue both = notes(R"({"en": "English notes", "pt": "Notas"})");
  EXPECT_EQ(release_notes_for(both, "Português (BR/PT)"), "Notas");
  EXPECT_EQ(release_notes_for(both, "Italiano"), "English notes");
  EXPECT_EQ(release_notes_for(both, "Klingon"), "English notes");
  EXPECT_EQ(release_notes_for(notes(R"({"en": "E", "pt": ""})"), "Português (BR/PT)"), "E");
  EXPECT_EQ(release_notes_for(notes(R"({"fr": "F"})"), "Português (BR/PT)"), "");
  EXPECT_EQ(release_notes_for(notes(R"("One text")"), "日本語"), "One text");
  EXPECT_EQ(release_notes_for(notes("{}"), "English"), "");
  UpdateCheckResult r = result();
  r.notes = notes(R"({"fr": "F"})");
  const std::string text = update_details_text(r, "English");
  // With no usable note the heading is left out too.
  EXPECT_EQ(text.find("Release Notes"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 64), std::string(64, 'a'));  // ends with the digest line
}
