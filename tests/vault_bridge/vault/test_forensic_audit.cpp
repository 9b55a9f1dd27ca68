#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/vault_bridge/vault/forensic_audit.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;

namespace {

// Sets one environment variable for a scope (and re-reads the time zone).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// 2025-03-14 12:26:53 UTC.
class FixedClock final : public ForensicClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::from_time_t(1741955213);
  }
};

std::string fixed_host() { return "lab-station-01"; }

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::string data_file(const std::string& name) {
  return test::read_file(fs::path(KESTRIX_TEST_DATA_DIR) / "vault" / name);
}

class ForensicAudit : public ::testing::Test {
 protected:
  ScopedEnv tz_{"TZ", "<-03>3"};
  FixedClock clock_;
  test::TempDir dir_;
};

TEST_F(ForensicAudit, GoldenAffidavitAndLedgerBytes) {
  ForensicAuditLogger log("SESS-0001", "AB 12/x", "Maria da Silva", "maria@example.com", (dir_ / "audits").string(),
                          clock_, fixed_host);
  EXPECT_EQ(log.record_timestamp("shred_end", "first caption", "replaced"),
            "2025-03-14 09:26:53 (UTC 2025-03-14 12:26:53Z)");
  log.record_timestamp("decrypt_end", "Descriptografia concluída no staging isolado, hashes SHA-256 registrados");
  log.record_timestamp("token_input", "Token de sessão validado", "contrato verificado");
  log.record_timestamp("av_clean", "Antivírus sem ameaças", "not printed");
  log.record_timestamp("shred_end", "Sanitização concluída", "0 bytes em texto claro retidos");
  std::string ab;
  std::string cd;
  for (int i = 0; i < 32; ++i) {
    ab += "ab";
    cd += "cd";
  }
  log.add_file_record("Fotos\\2021\\a.jpg", 1073741724, ab, "MOVE", "2021\\03\\a.jpg");
  log.add_file_record("=cmd;x.jpg", 100, cd, "-COPY", "Docs/\"q\".pdf", "Revisão");

  const auto [log_path, csv_path, seal] = log.generate_and_save();
  EXPECT_EQ(log_path, (dir_ / "audits" / "AUDITORIA_20250314_092653_AB_12_x.log").string());
  EXPECT_EQ(csv_path, (dir_ / "audits" / "LEDGER_20250314_092653_AB_12_x.csv").string());
  EXPECT_EQ(test::read_file(csv_path), data_file("ledger_golden.csv"));
  EXPECT_EQ(test::read_file(log_path), data_file("affidavit_golden.log"));
  EXPECT_EQ(seal, "928eefb51ad1a16336854e3e2eb68a17e1fb075d0c20993a9ca47f1cfb0f3bb9");
}

TEST_F(ForensicAudit, SealIsTheSha256OfItsMaterial) {
  ForensicAuditLogger log("S-9", "", "", "", dir_.str(), clock_, fixed_host);
  log.add_file_record("a.jpg", 10, "00", "MOVE", "b.jpg");
  const auto [log_path, csv_path, seal] = log.generate_and_save();
  EXPECT_EQ(fs::path(csv_path).filename(), "LEDGER_20250314_092653_S-9.csv");

  const fs::path ledger_copy = dir_ / "ledger_for_sum";
  fs::copy_file(csv_path, ledger_copy);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  const platform::RunResult ledger_sum = platform::run({"sha256sum", ledger_copy.string()}, options);
  ASSERT_TRUE(ledger_sum.status && ledger_sum.status->success());
  const std::string csv_sha = ledger_sum.out.substr(0, 64);
  EXPECT_EQ(log.seal_material(csv_sha), "S-9|S-9|Cliente VIP|" + csv_sha + "|1|10");

  const fs::path material = dir_ / "material";
  test::write_file(material, "S-9|S-9|Cliente VIP|" + csv_sha + "|1|10");
  const platform::RunResult seal_sum = platform::run({"sha256sum", material.string()}, options);
  ASSERT_TRUE(seal_sum.status && seal_sum.status->success());
  EXPECT_EQ(seal, seal_sum.out.substr(0, 64));

  const std::vector<std::string> lines = crlf_lines(test::read_file(log_path));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[5], "Código de Referência     : S-9");
  EXPECT_EQ(lines[6], "Nome do Titular/Cliente  : Cliente VIP");
  EXPECT_EQ(lines[7], "E-mail do Titular        : Não informado");
  EXPECT_EQ(lines[15], "");  // no milestone: the timeline line is empty
  EXPECT_EQ(lines[16], std::string(88, '-'));
}

TEST_F(ForensicAudit, ClientTextWithLineBreaksStaysOnItsLine) {
  const std::string name = "Eve\r\n" + std::string(88, '=') + "\r\nSHA-256: forged";
  ForensicAuditLogger log("S-1", "R\n1", name, "e@x\tcom", dir_.str(), clock_, fixed_host);
  const auto [log_path, csv_path, seal] = log.generate_and_save();
  const std::vector<std::string> lines = crlf_lines(test::read_file(log_path));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[5], "Código de Referência     : R 1");
  EXPECT_EQ(lines[6], "Nome do Titular/Cliente  : Eve  " + std::string(88, '=') + "  SHA-256: forged");
  EXPECT_EQ(lines[7], "E-mail do Titular        : e@x com");
  // The seal keeps the values as they came.
  EXPECT_EQ(log.client_name, name);
  EXPECT_NE(log.seal_material("x").find(name), std::string::npos);
  EXPECT_EQ(fs::path(log_path).filename(), "AUDITORIA_20250314_092653_R_1.log");
}

TEST_F(ForensicAudit, HeaderOnlyLedgerAndZeroTotals) {
  ForensicAuditLogger log("S", "r", "n", "", dir_.str(), clock_, fixed_host);
  const auto [log_path, csv_path, seal] = log.generate_and_save();
  EXPECT_EQ(test::read_file(csv_path),
            "\xEF\xBB\xBFItem;Data_Hora_Local;Arquivo_Original;Tamanho_Bytes;Hash_SHA256_Original;Categoria;Acao_Motor;"
            "Destino_Organizado;Acesso_Visual_Humano;Status_Sanitizacao_Laboratorio\r\n");
  EXPECT_EQ(crlf_lines(test::read_file(log_path))[10], "Total de Arquivos        : 0 mídias conferidas (0.000 GB)");
}

TEST_F(ForensicAudit, SafeReferenceKeepsLettersAndNumbersOfAnyScript) {
  EXPECT_EQ(forensic_safe_ref("AB 12/x"), "AB_12_x");
  EXPECT_EQ(forensic_safe_ref("Ação-\xD9\xA3_\xE2\x85\xB7.x\\y"), "Ação-\xD9\xA3_\xE2\x85\xB7_x_y");
  std::string long_ref;
  for (int i = 0; i < 300; ++i) long_ref += "\xC3\xA9";
  const std::string cut = forensic_safe_ref(long_ref);
  EXPECT_EQ(cut.size(), 224u);
  ForensicAuditLogger log("S", long_ref, "n", "", dir_.str(), clock_, fixed_host);
  const auto [log_path, csv_path, seal] = log.generate_and_save();
  EXPECT_TRUE(fs::exists(log_path));
  EXPECT_LE(fs::path(log_path).filename().string().size(), 255u);
}

TEST_F(ForensicAudit, FailedHostNameQueryUsesTheFallback) {
  test::AppLogCapture capture;
  ForensicAuditLogger log("S", "r", "n", "", dir_.str(), clock_, []() -> std::string {
    throw OSError(EIO, "Cannot read the host name");
  });
  EXPECT_EQ(log.hostname, "Estacao_Especialista_Kestrix");
  EXPECT_EQ(capture.starting_with("Hostname lookup fallback: ").size(), 1u);
}

TEST_F(ForensicAudit, AuditFolderIsPrivateInTheUserFolder) {
  ScopedEnv home("HOME", dir_.str());
  const std::string got = get_forensic_audit_dir();
  EXPECT_EQ(got, (dir_ / ".kestrix_logs" / "auditorias_forenses").string());
  struct stat st {};
  ASSERT_EQ(::stat(got.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(get_forensic_audit_dir(), got);
}

}  // namespace
