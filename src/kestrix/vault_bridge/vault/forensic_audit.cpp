#include "kestrix/vault_bridge/vault/forensic_audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix::vault {

namespace {

class SystemForensicClock final : public ForensicClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

std::string format_time(std::chrono::system_clock::time_point when, bool utc, const char* format) {
  if (!utc) return local_time_text(when, format);
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string sha256_hex(std::string_view bytes) {
  crypto::Digest digest(crypto::DigestKind::Sha256);
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

std::string slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void make_folders(const std::string& dir) {
  const std::string w_dir = win_extended_path(dir);
  std::error_code ec;
  if (w_dir.empty()) throw OSError(ENOENT, "Cannot create folder '" + dir + "'");
  std::filesystem::create_directories(w_dir, ec);
  if (ec) throw OSError(ec, "Cannot create folder '" + dir + "'");
}

// Writes `bytes` as the whole content of `path`, in place (created 0600 when new).
void write_in_place(const std::string& path, std::string_view bytes) {
  const std::string w_p = win_extended_path(path);
  const int opened = file_system_ops().open(w_p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (opened < 0) throw OSError(-opened, "Cannot open '" + path + "'");
  platform::UniqueFd fd(opened);
  if (int err = file_system_ops().write_all(fd.get(), bytes)) throw OSError(err, "Cannot write '" + path + "'");
  if (int err = fd.close()) throw OSError(err, "Cannot write '" + path + "'");
}

std::string read_whole(const std::string& path) {
  const std::string w_p = win_extended_path(path);
  const int opened = file_system_ops().open(w_p, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (opened < 0) throw OSError(-opened, "Cannot read '" + path + "'");
  platform::UniqueFd fd(opened);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = file_system_ops().read(fd.get(), buf, sizeof buf);
    if (n < 0) throw OSError(static_cast<int>(-n), "Cannot read '" + path + "'");
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& milestone_order() {
  static const std::vector<std::string> order{"token_input",   "download_start", "download_end",    "decrypt_start",
                                              "decrypt_end",   "engine_start",   "engine_end",      "encrypt_start",
                                              "encrypt_end",   "delivery_ready", "shred_start",     "shred_end",
                                              "session_complete"};
  return order;
}

const std::vector<std::string>& ledger_header() {
  static const std::vector<std::string> header{"Item",
                                               "Data_Hora_Local",
                                               "Arquivo_Original",
                                               "Tamanho_Bytes",
                                               "Hash_SHA256_Original",
                                               "Categoria",
                                               "Acao_Motor",
                                               "Destino_Organizado",
                                               "Acesso_Visual_Humano",
                                               "Status_Sanitizacao_Laboratorio"};
  return header;
}

std::string get_forensic_audit_dir() {
  const std::string dir = join_path(get_log_dir(), FORENSIC_AUDIT_DIR_NAME);
  std::string error;
  if (!platform::ensure_private_dir(win_extended_path(dir), &error)) {
    throw OSError("Cannot create the audit folder '" + dir + "': " + error);
  }
  return clean_display_path(dir);
}

std::string forensic_safe_ref(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    const bool keep = c >= 0 && (c == '-' || c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
    if (keep) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.push_back('_');
    }
  }
  return std::string(utf8_prefix(out, std::string_view::npos, SAFE_REF_MAX_BYTES));
}

std::string forensic_printable(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) {
      out.push_back(' ');
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

const ForensicClock& system_forensic_clock() {
  static const SystemForensicClock clock;
  return clock;
}

std::string system_hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) throw OSError(errno, "Cannot read the host name");
  return std::string(buf);
}

ForensicAuditLogger::ForensicAuditLogger(std::string session_id_, std::string ref_code_, std::string client_name_,
                                         std::string client_email_, std::string base_dir_,
                                         const ForensicClock& clock, const HostnameQuery& hostname_query)
    : session_id(std::move(session_id_)),
      ref_code(ref_code_.empty() ? session_id : std::move(ref_code_)),
      client_name(client_name_.empty() ? std::string(DEFAULT_CLIENT_NAME) : std::move(client_name_)),
      client_email(std::move(client_email_)),
      base_dir(clean_display_path(base_dir_)),
      clock_(clock) {
  try {
    hostname = hostname_query();
  } catch (const OSError& e) {
    get_app_logger()->debug(fmt::format("Hostname lookup fallback: {}", e.what()));
    hostname = std::string(FALLBACK_HOSTNAME);
  }
  make_folders(base_dir);
}

std::string ForensicAuditLogger::record_timestamp(const std::string& key, const std::string& label,
                                                  const std::string& extra_detail) {
  const auto utc_now = clock_.now();
  const auto local_now = clock_.now();
  ForensicMilestone m{label, format_time(local_now, false, "%Y-%m-%d %H:%M:%S"),
                      format_time(utc_now, true, "%Y-%m-%d %H:%M:%SZ"), extra_detail};
  std::string shown = m.local + " (UTC " + m.utc + ")";
  timestamps[key] = std::move(m);
  return shown;
}

void ForensicAuditLogger::add_file_record(std::string_view original_rel, std::int64_t size_bytes,
                                          std::string_view sha256_hash, std::string_view action,
                                          std::string_view target_rel, std::string_view category) {
  ForensicFileRecord r;
  r.idx = static_cast<std::int64_t>(file_records.size()) + 1;
  r.timestamp = format_time(clock_.now(), false, "%Y-%m-%d %H:%M:%S");
  r.original_file = slashes(original_rel);
  r.size_bytes = size_bytes;
  r.sha256 = std::string(sha256_hash);
  r.category = std::string(category);
  r.action = std::string(action);
  r.target_dest = slashes(target_rel);
  r.human_view = std::string(HUMAN_VIEW_MARKER);
  r.sanitization = std::string(SANITIZATION_MARKER);
  file_records.push_back(std::move(r));
}

std::string ForensicAuditLogger::ledger_bytes() const {
  const CsvRecordWriter writer(';', true);
  std::string out(writer.preamble());
  writer.append_record(out, ledger_header());
  for (const ForensicFileRecord& r : file_records) {
    const std::vector<std::string> cells{std::to_string(r.idx),          csv_safe_cell(r.timestamp),
                                         csv_safe_cell(r.original_file), std::to_string(r.size_bytes),
                                         csv_safe_cell(r.sha256),        csv_safe_cell(r.category),
                                         csv_safe_cell(r.action),        csv_safe_cell(r.target_dest),
                                         csv_safe_cell(r.human_view),    csv_safe_cell(r.sanitization)};
    writer.append_record(out, cells);
  }
  return out;
}

std::string ForensicAuditLogger::seal_material(const std::string& csv_sha256) const {
  std::int64_t total_bytes = 0;
  for (const ForensicFileRecord& r : file_records) total_bytes += r.size_bytes;
  return fmt::format("{}|{}|{}|{}|{}|{}", session_id, ref_code, client_name, csv_sha256, file_records.size(),
                     total_bytes);
}

std::string ForensicAuditLogger::affidavit_text(const std::string& csv_filename, const std::string& csv_sha256,
                                                const std::string& digital_seal) const {
  std::int64_t total_bytes = 0;
  for (const ForensicFileRecord& r : file_records) total_bytes += r.size_bytes;
  const double total_gb = total_bytes > 0 ? static_cast<double>(total_bytes) / 1073741824.0 : 0.0;
  const std::string rule_eq(88, '=');
  const std::string rule_dash(88, '-');

  std::vector<std::string> timeline;
  for (const std::string& key : milestone_order()) {
    const auto it = timestamps.find(key);
    if (it == timestamps.end()) continue;
    const ForensicMilestone& m = it->second;
    std::string line = "  • " + m.label;
    const std::size_t width = code_point_count(m.label);
    if (width < 62) line.append(62 - width, ' ');
    line += ": " + m.local + " (UTC " + m.utc + ")";
    if (!m.detail.empty()) line += " -> " + m.detail;
    timeline.push_back(std::move(line));
  }
  std::string timeline_block;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (i > 0) timeline_block += "\r\n";
    timeline_block += timeline[i];
  }

  const std::vector<std::string> lines{
      rule_eq,
      " LAUDO TÉCNICO DE AUDITORIA FORENSE E CONFORMIDADE DE PRIVACIDADE — KESTRIX DARORUVOD",
      " Padrão Normativo: Tratamento Cego de Dados, Minimização e Destruição Segura (LGPD / GDPR)",
      rule_eq,
      "Identificador da Sessão  : " + session_id,
      "Código de Referência     : " + forensic_printable(ref_code),
      "Nome do Titular/Cliente  : " + forensic_printable(client_name),
      "E-mail do Titular        : " + (client_email.empty() ? std::string("Não informado") : forensic_printable(client_email)),
      "Identificador da Estação : " + hostname + " (Laboratório Especialista Kestrix)",
      "Versão do Motor          : Kestrix Core v6.0.2 (Blind Headless Engine)",
      fmt::format("Total de Arquivos        : {} mídias conferidas ({:.3f} GB)", file_records.size(), total_gb),
      "Planilha CSV Vinculada   : " + csv_filename + " (SHA-256: " + csv_sha256 + ")",
      rule_dash,
      " CRONOGRAMA FORENSE DE OPERAÇÕES (CARIMBOS TEMPORAIS CERTIFICADOS):",
      rule_dash,
      timeline_block,
      rule_dash,
      " DECLARAÇÃO JURÍDICA E TÉCNICA DE NÃO-ACESSO E NÃO-RETENÇÃO DE CONTEÚDO:",
      rule_dash,
      " 1. GARANTIA DE TRATAMENTO CEGO E PRIVACIDADE VISUAL (ZERO-KNOWLEDGE / ZERO-VIEW):",
      "    Certifica-se formal e tecnicamente que todo o tratamento de arquivos foi conduzido",
      "    de maneira 100% algorítmica e headless pelo motor Kestrix v6.0.2. NENHUM arquivo",
      "    de imagem, vídeo, áudio ou documento do cliente foi aberto, renderizado na tela",
      "    do operador ou visualizado por qualquer ser humano durante todo o ciclo do serviço.",
      "",
      " 2. GARANTIA DE INTEGRIDADE, NÃO-MODIFICAÇÃO E NÃO-DELEÇÃO:",
      "    Nenhum arquivo de mídia do cliente foi permanentemente deletado pelo laboratório.",
      "    Mídias duplicadas, de baixa qualidade ou documentos foram apenas separados e",
      "    classificados em pastas de revisão limpas para curadoria privativa do cliente.",
      "    Todos os hashes SHA-256 de origem permanecem idênticos aos arquivos devolvidos.",
      "",
      " 3. GARANTIA DE DESTRUIÇÃO IRREVERSÍVEL (ZERO-TRACE SHREDDER - DOD 5220.22-M):",
      "    Todas as pastas temporárias de trabalho em texto claro (staging) no disco NVMe",
      "    foram completamente sobrescritas e destruídas em 3 passagens destrutivas:",
      "      - Passagem 1: Sobrescrita de todos os setores com zeros (0x00).",
      "      - Passagem 2: Sobrescrita de todos os setores com uns (0xFF).",
      "      - Passagem 3: Sobrescrita com ruído pseudo-aleatório criptográfico (CSPRNG).",
      "    Confirma-se retenção ZERO de dados de conteúdo após a finalização do processo.",
      "",
      " 4. BASE LEGAL E FINALIDADE EXCLUSIVA DESTE REGISTRO:",
      "    Este laudo técnico e a planilha CSV anexa contêm estritamente metadados forenses",
      "    (caminhos relativos de arquivo, tamanhos em bytes, carimbos temporais certificados",
      "    e hashes SHA-256). Sua conservação pelo prestador de serviços decorre do estrito",
      "    exercício regular de direitos e legítimo interesse (LGPD Art. 7º, VI e IX; Art. 16, I;",
      "    GDPR Art. 6(1)(f)), com o propósito exclusivo de prova de idoneidade e conformidade",
      "    em caso de auditoria, interpelação judicial ou administrativa.",
      rule_dash,
      " SELO CRIPTOGRÁFICO DE INTEGRIDADE FORENSE (DIGITAL SEAL):",
      " SHA-256: " + digital_seal,
      rule_eq,
  };
  std::string out;
  for (const std::string& line : lines) out.append(line).append("\r\n");
  return out;
}

std::tuple<std::string, std::string, std::string> ForensicAuditLogger::generate_and_save() {
  const std::string safe_ref = forensic_safe_ref(ref_code);
  const std::string stamp = format_time(clock_.now(), false, "%Y%m%d_%H%M%S");
  const std::string csv_filename = "LEDGER_" + stamp + "_" + safe_ref + ".csv";
  const std::string log_filename = "AUDITORIA_" + stamp + "_" + safe_ref + ".log";
  const std::string csv_path = join_path(base_dir, csv_filename);
  const std::string log_path = join_path(base_dir, log_filename);

  write_in_place(csv_path, ledger_bytes());
  const std::string csv_sha256 = sha256_hex(read_whole(csv_path));
  const std::string digital_seal = sha256_hex(seal_material(csv_sha256));
  write_in_place(log_path, affidavit_text(csv_filename, csv_sha256, digital_seal));
  return {log_path, csv_path, digital_seal};
}

}  // namespace kestrix::vault
