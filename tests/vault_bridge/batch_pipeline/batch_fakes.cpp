/*
 * Supplies the batch tests with their inputs and reads back what a batch left on disk. Keys and
 * envelopes come from the openssl command line through run_tool, and make_envelope draws on
 * lab_keys, whose first call generates the key files. make_context joins the two fakes in one
 * context with a fixed clock, an empty environment and a stubbed scanner, so the host machine does
 * not steer these parts of a run.
 */
#include "batch_fakes.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kestrix::test {

// The qualifier matters: a bare read_file would find this member again and recurse without end.
std::string FakeMain::read_file(const fs::path& p) { return test::read_file(p); }
void FakeMain::write_file(const fs::path& p, const std::string& bytes) { test::write_file(p, bytes); }

void run_tool(const std::vector<std::string>& argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  const platform::RunResult r = platform::run(argv, options);
  // A failed assertion returns from this helper only; the caller carries on with its next command.
  ASSERT_TRUE(r.status && r.status->success()) << argv.at(0) << " " << argv.at(1) << ": " << r.err;
}

LabKeys::LabKeys() {
  plain = (dir / "lab_vault_private.pem").string();
  encrypted = (dir / "lab_vault_private_enc.pem").string();
  traditional = (dir / "lab_vault_private_trad.pem").string();
  pub = (dir / "lab_vault_public.pem").string();
  run_tool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", plain});
  run_tool({"openssl", "pkcs8", "-topk8", "-in", plain, "-out", encrypted, "-v2", "aes-256-cbc", "-passout",
            std::string("pass:") + KEY_PASSPHRASE});
  run_tool({"openssl", "rsa", "-in", plain, "-aes256", "-traditional", "-out", traditional, "-passout",
            std::string("pass:") + KEY_PASSPHRASE});
  run_tool({"openssl", "pkey", "-in", plain, "-pubout", "-out", pub});
}

const LabKeys& lab_keys() {
  // Built on the first call and kept until the process ends, so the temporary folder outlives
  // every test that uses the key paths.
  static const LabKeys k;
  return k;
}

std::string make_envelope(const fs::path& out, const std::string& password) {
  const fs::path in = out.string() + ".payload";
  write_file(in, "{\"password\": \"" + password + "\"}");
  // OAEP with SHA-256 under a 2048-bit key takes at most 256 - 2*32 - 2 = 190 bytes; the JSON
  // around the password uses 16, leaving 174 for the password.
  run_tool({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", lab_keys().pub, "-pkeyopt", "rsa_padding_mode:oaep",
            "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", in.string(), "-out",
            out.string()});
  fs::remove(in);
  return out.string();
}

std::shared_ptr<vault_bridge::BatchContext> make_context(const std::shared_ptr<FakeBridge>& bridge,
                                                const std::shared_ptr<FakeMain>& main, const fs::path& audit,
                                                std::int64_t seconds) {
  auto ctx = std::make_shared<vault_bridge::BatchContext>();
  ctx->bridge = bridge;
  ctx->main = main;
  // The path is captured by value because the callback outlives the `audit` reference.
  ctx->options.audit_dir = [audit] {
    fs::create_directories(audit);
    return audit.string();
  };
  ctx->options.now_seconds = [seconds] { return seconds; };
  ctx->options.getenv = [](const char*) { return std::optional<std::string>(); };
  ctx->options.timings.main_worker_wait = std::chrono::milliseconds(400);
  ctx->options.timings.main_worker_poll = std::chrono::milliseconds(20);
  ctx->options.antivirus_scan = [](const std::string&) {
    return std::pair<std::string, std::string>("unavailable", "clamscan não localizado.");
  };
  return ctx;
}

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // is_regular_file follows links, so the second test adds links that dangle or lead to a
    // folder.
    if (it->is_regular_file() || it->is_symlink()) out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  // lstat reads a link's own mode, not its target's; a path that cannot be read gives 0.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string all_text_below(const fs::path& dir) {
  std::string out;
  for (const std::string& f : files_below(dir)) out += read_file(dir / f) + "\n";
  return out;
}

}  // namespace kestrix::test
