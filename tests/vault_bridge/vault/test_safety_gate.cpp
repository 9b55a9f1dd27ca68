#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vault_bridge/vault/safety_gate.hpp"
#include "kestrix/vault_bridge/vault/vault_walk.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;

namespace {

using Violations = std::vector<GateViolation>;

void put(const fs::path& p, const std::string& bytes) { test::write_file(p, bytes); }

// An SVG of more than one block whose "<", a run of `gap` blanks and "script" start `before`
// bytes ahead of the 65536-byte boundary.
std::string straddling_svg(std::size_t before, std::size_t gap) {
  std::string s(SVG_BLOCK_BYTES - before, 'x');
  s += "<" + std::string(gap, ' ') + "script>";
  s += std::string(1000, 'x');
  return s;
}

TEST(SafetyGate, FixtureTreeGivesTheExactOrderedList) {
  test::TempDir dir;
  const fs::path top = dir / "02_decrypted_plain";
  fs::create_directories(top / "sub" / "nested");
  fs::create_directories(top / "locked");
  put(top / ".exe", "MZ\x90");
  put(top / "00_KESTRIX_PATH_MAP.json", "MZ");
  put(top / "00_KESTRIX_PATH_MAP.json.enc", "{}");
  put(top / "00_kestrix_path_map.json", "{}");
  put(top / "SETUP.EXE.  ", "MZ");
  put(top / "a.svg", "<svg><SCRIPT>alert(1)</SCRIPT></svg>");
  put(top / "b.svg", "<svg onLoad = 'x()'/>");
  put(top / "c.svg", "<a href='JavaScript :alert(1)'/>");
  put(top / "d.svg", "<image href='DATA : Text/HTML,x'/>");
  fs::create_symlink(top / "nowhere", top / "dangling.jpg");
  put(top / "e.svg", "<svg>< foreignObject/></svg>");
  put(top / "elf", std::string("\x7f" "ELF\x02\x01", 6));
  put(top / "empty.txt", "");
  put(top / "f.svg", "<svg onx=\"1\" xonclick=\"2\" ontoolongtoolongtoolongtoolong=\"3\">no active</svg>");
  ASSERT_EQ(::mkfifo((top / "fifo.jpg").c_str(), 0600), 0);
  put(top / "g.svg", "MZ<svg><script/></svg>");
  put(top / "m1.dat", "\xca\xfe\xba\xbe");
  put(top / "m2.dat", "\xfe\xed\xfa\xce");
  put(top / "m3", "\xfe\xed\xfa\xcf");
  put(top / "m4", "\xcf\xfa\xed\xfe");
  put(top / "m5", "\xce\xfa\xed\xfe");
  put(top / "photo.jpg", "MZ\x00\x01");
  put(top / "run", "#!/bin/sh\n");
  put(top / "run2", "#! /bin/sh\n");
  put(top / "straddle100.svg", straddling_svg(100, 120));
  put(top / "straddle300.svg", straddling_svg(300, 320));
  put(top / "tool.exe", "MZ");
  put(top / "locked" / "hidden.jpg", "MZ");
  put(top / "sub" / "00_KESTRIX_KEY_ENVELOPE.bin", "MZ");
  put(top / "sub" / "00_KESTRIX_AUDIT_INVENTORY.log", "MZ");
  put(top / "sub" / "00_KESTRIX_PROPOSAL_CONFIG.json", "MZ");
  put(top / "sub" / "00_KESTRIX_KEY_ENVELOPE.BIN", "MZ");
  put(top / "sub" / "Z.PS1", "x");
  put(top / "sub" / "nested" / "c.js", "x");

  const std::string locked = (top / "locked").string();
  ScopedFolderListFault fault([&](const std::string& p) {
    return p == locked ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
  });
  const Violations got = scan_decrypted_safety_gate(top.string());
  const Violations expected{
      {".exe", "spoofed_binary:pe_executable_header"},
      {"SETUP.EXE.  ", "dangerous_extension:.exe"},
      {"a.svg", "active_svg_script"},
      {"b.svg", "active_svg_script"},
      {"c.svg", "active_svg_script"},
      {"d.svg", "active_svg_script"},
      {"dangling.jpg",
       "unreadable_file:[Errno 40] Too many levels of symbolic links: '" + (top / "dangling.jpg").string() + "'"},
      {"e.svg", "active_svg_script"},
      {"elf", "spoofed_binary:elf_executable_header"},
      {"fifo.jpg", "unreadable_file:[Errno 22] Not a regular file: '" + (top / "fifo.jpg").string() + "'"},
      {"g.svg", "spoofed_binary:pe_executable_header"},
      {"m1.dat", "spoofed_binary:macho_executable_header"},
      {"m2.dat", "spoofed_binary:macho_executable_header"},
      {"m3", "spoofed_binary:macho_executable_header"},
      {"m4", "spoofed_binary:macho_executable_header"},
      {"photo.jpg", "spoofed_binary:pe_executable_header"},
      {"run", "spoofed_binary:shell_shebang_header"},
      {"straddle100.svg", "active_svg_script"},
      {"tool.exe", "dangerous_extension:.exe"},
      {"locked", "unreadable_file:[Errno 13] Permission denied: '" + locked + "'"},
      {"sub/00_KESTRIX_KEY_ENVELOPE.BIN", "spoofed_binary:pe_executable_header"},
      {"sub/Z.PS1", "dangerous_extension:.ps1"},
      {"sub/nested/c.js", "dangerous_extension:.js"},
  };
  EXPECT_EQ(got, expected);
}

TEST(SafetyGate, UnlistableTopIsAViolationAndMissingTopIsNot) {
  test::TempDir dir;
  const fs::path top = dir / "plain";
  fs::create_directories(top);
  put(top / "x.jpg", "MZ");
  const std::string top_s = top.string();
  {
    ScopedFolderListFault fault([&](const std::string& p) {
      return p == top_s ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
    });
    EXPECT_EQ(scan_decrypted_safety_gate(top_s),
              (Violations{{".", "unreadable_file:[Errno 13] Permission denied: '" + top_s + "'"}}));
  }
  EXPECT_TRUE(scan_decrypted_safety_gate((dir / "missing").string()).empty());
  EXPECT_TRUE(scan_decrypted_safety_gate("").empty());
  EXPECT_TRUE(scan_decrypted_safety_gate((top / "x.jpg").string()).empty());
}

TEST(SafetyGate, DeviceNodeIsUnreadableWithoutBeingRead) {
  test::TempDir dir;
  if (::mknod((dir / "zero.jpg").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  EXPECT_EQ(scan_decrypted_safety_gate(dir.str()),
            (Violations{{"zero.jpg", "unreadable_file:[Errno 22] Not a regular file: '" + (dir / "zero.jpg").string() + "'"}}));
}

TEST(SafetyGate, OnlyControlFilesOrNothingPass) {
  test::TempDir dir;
  EXPECT_TRUE(scan_decrypted_safety_gate(dir.str()).empty());
  for (const std::string& name : BRIDGE_INTERNAL_CONTROL_FILES()) put(dir / name, "MZ");
  EXPECT_EQ(BRIDGE_INTERNAL_CONTROL_FILES().size(), 4u);
  EXPECT_EQ(DANGEROUS_DECRYPTED_EXTS().size(), 45u);
  EXPECT_TRUE(scan_decrypted_safety_gate(dir.str()).empty());
}

TEST(SafetyGate, ExtensionRule) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"SETUP.EXE.  ", ".exe"}, {".exe", ""},       {"..exe", ""},       {"a.tar.GZ", ".gz"},
      {"noext", ""},            {"x.", ""},         {"x . . ", ""},      {"IMG.Jpg ", ".jpg"},
      {"a.b.c", ".c"},          {"...", ""},        {"\xC3\x89T\xC3\x89.\xC3\x89XE", ".\xC3\xA9xe"}};
  for (const auto& [name, ext] : cases) EXPECT_EQ(gate_extension(name), ext) << name;
}

TEST(SafetyGate, SvgStreamGivesHeadOfFirstBlockAndStopsAtMatch) {
  test::TempDir dir;
  const std::string body = std::string(70000, 'y') + "<script>";
  put(dir / "big.svg", body);
  const auto [head, active] = _scan_svg_stream_for_active_content((dir / "big.svg").string());
  EXPECT_EQ(head, std::string(64, 'y'));
  EXPECT_TRUE(active);
  put(dir / "empty.svg", "");
  EXPECT_EQ(_scan_svg_stream_for_active_content((dir / "empty.svg").string()), std::make_pair(std::string(), false));
  EXPECT_THROW(_scan_svg_stream_for_active_content((dir / "none.svg").string()), OSError);
}

TEST(SafetyGate, PatternUsesAsciiRulesOnBytes) {
  const Regex& re = SVG_ACTIVE_CONTENT_RE();
  EXPECT_TRUE(re.search("\xC3\xA9onload="));   // a non-ASCII byte is no word character
  EXPECT_FALSE(re.search("xonload="));
  EXPECT_FALSE(re.search("<\xC2\xA0script"));  // nor white space
  EXPECT_TRUE(re.search("<\x0bScRiPt"));
  EXPECT_TRUE(re.search("on" + std::string(24, 'a') + "="));
  EXPECT_FALSE(re.search("on" + std::string(25, 'a') + "="));
  EXPECT_FALSE(re.search("<scripts"));
  EXPECT_TRUE(re.search("data:\ttext/html"));
}

}  // namespace
