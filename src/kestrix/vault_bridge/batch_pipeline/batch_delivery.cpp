/*
 * Encrypts the organised files into delivery packages, uploads them or leaves them in a local
 * folder, shreds the plain copies and purges the client's inbox if the delivery accounts for all
 * of it. The steps share BatchContext and depend on their order: collect_org_files,
 * step_reencrypt, step_deliver, step_sanitise, step_purge_and_notify, step_complete. Digests taken
 * during encryption stay in memory because the plain files are already shredded when the purge
 * compares them. uploaded_all, set by step_deliver, decides how much is shredded and whether the
 * purge is considered.
 */
#include "kestrix/vault_bridge/batch_pipeline/batch_delivery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/vault_bridge/batch/drive_upload.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/delivery_names.hpp"
#include "kestrix/vault_bridge/vault/safety_gate.hpp"
#include "kestrix/vault_bridge/vault/secure_shred.hpp"

namespace kestrix::vault_bridge {

namespace {

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists_path(const std::string& p) {
  struct stat st{};
  return ::lstat(win_extended_path(p).c_str(), &st) == 0;
}

// Cuts by length alone, so path must begin with root, and root must have no trailing separator:
// "/s/out" and "/s/out/2023/a.jpg" give "2023/a.jpg". A path no longer than root gives an empty
// text.
std::string relative_to(const std::string& root, const std::string& path) {
  std::string rel = path.size() > root.size() ? path.substr(root.size() + 1) : std::string();
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return rel;
}

}  // namespace

void collect_org_files(BatchContext& ctx) {
  ctx.org_files.clear();
  ctx.total_org_bytes = 0;
  const std::string top = win_extended_path(ctx.org_out_dir);
  std::string failed;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      platform::WalkStatus st;
      // An entry that cannot be examined or is not a regular file is left out without an error. It
      // gets no delivered digest, so a client file lost this way still shows up in
      // undelivered_client_files.
      if (folder.stat(e, st) || !st.is_regular) continue;
      const std::string rel =
          (folder.path().size() > top.size() ? folder.path().substr(top.size() + 1) + "/" : std::string()) + e.name;
      // Rebuilt on org_out_dir rather than on the extended form in top, because relative_to later
      // cuts by the length of org_out_dir.
      ctx.org_files.push_back(join_path(ctx.org_out_dir, rel));
      ctx.total_org_bytes += static_cast<std::int64_t>(st.size);
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&](const std::string& path, std::error_code ec) {
    if (failed.empty()) failed = path + ": " + ec.message();
  };
  platform::WalkOptions options;
  options.sorted = true;
  platform::walk_directory(top, visitor, options);
  // Thrown after the walk, so an unreadable folder cannot shorten the delivery unnoticed.
  if (!failed.empty()) throw OSError(fmt::format("A pasta 03_organized_output não pôde ser lida ({}).", failed));
  // The unit is 2^30 bytes: 1610612736 bytes give 1.5.
  ctx.total_gb_est = ctx.total_org_bytes > 0 ? static_cast<double>(ctx.total_org_bytes) / 1073741824.0 : 0.0;
}

// Compares by content, since the organiser may have moved or renamed a file. Two client files with
// the same content are both covered by one delivered copy. With ten client names, nine of them
// with digests and one of those undelivered, the result is 1 + (10 - 9) = 2.
std::size_t undelivered_client_files(const BatchContext& ctx) {
  const std::set<std::string> delivered(ctx.delivered_digests.begin(), ctx.delivered_digests.end());
  const auto& control = vault::BRIDGE_INTERNAL_CONTROL_FILES();
  std::size_t missing = 0;
  for (const auto& [rel, meta] : ctx.plain_meta_map) {
    // Control files serve the batch itself and are not expected in the delivery.
    if (control.count(rel) != 0) continue;
    if (delivered.count(meta.sha256) == 0) ++missing;
  }
  // A decrypted file without a digest cannot be shown to be delivered.
  std::size_t registered = 0;
  for (const auto& [rel, meta] : ctx.plain_meta_map) registered += control.count(rel) == 0 ? 1 : 0;
  std::size_t decrypted_client = 0;
  for (const std::string& rel : ctx.decrypted_names) decrypted_client += control.count(rel) == 0 ? 1 : 0;
  // The comparison guards the subtraction, which would wrap to a huge number in unsigned
  // arithmetic.
  return missing + (decrypted_client > registered ? decrypted_client - registered : 0);
}

// The text tells the client that the temporary files are already destroyed, so it may be built
// only after the check at the start of step_complete. The token follows "#" in the link, a part of
// the address that browsers do not send with the request.
std::string completion_message(const BatchContext& ctx) {
  const std::vector<std::string> lines{
      "🎉 Olá, " + ctx.client_name + "!",
      "",
      "Seu acervo de fotos e vídeos foi organizado com sucesso no Laboratório Kestrix!",
      "",
      "📊 Resumo da Entrega:",
      fmt::format("• Total de arquivos entregues: {} ({:.2f} GB)", ctx.org_files.size(), ctx.total_gb_est),
      "• Higiene e duplicatas isoladas com segurança em caixas de revisão (NENHUM arquivo foi apagado!).",
      "• Os arquivos temporários do laboratório já foram destruídos definitivamente.",
      "",
      "📦 Como baixar (com retomada automática se a internet cair):",
      "1. Acesse seu cofre direto (seu Token já vai preenchido):",
      std::string(VAULT_PAGE_URL) + "#token=" + ctx.token,
      "2. Digite sua Senha Mestra, escolha uma pasta no computador e clique em 'Baixar / Retomar Biblioteca Completa'.",
      "3. Após 100% salvo, confirme o apagamento definitivo da nuvem.",
      "",
      "🎨 Curador Privado (acesse agora ou quando quiser usando a pasta baixada):",
      CURATOR_PAGE_URL,
      "",
      "Obrigado pela confiança!",
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Builds enc_pairs, the exact list that step_deliver uploads. An error while encrypting a client
// file or writing the path map ends the step; only the affidavit copy may fail without stopping
// the batch.
void step_reencrypt(BatchContext& ctx) {
  ctx.audit_logger->record_timestamp("encrypt_start", "8. Início da Re-criptografia (250k PBKDF2)",
                                     "Geração de pacotes de entrega");
  ctx.bridge->log("🔒 [4/6] Criptografando acervo organizado (250k PBKDF2, KESTRIX1/KESTRIX3)...");
  // The three lists are cleared together, so a repeated run does not list packages or digests
  // twice.
  ctx.enc_pairs.clear();
  ctx.delivery_path_map.clear();
  ctx.delivered_digests.clear();
  long long idx_org = 0;
  for (const std::string& of : ctx.org_files) {
    // Raised before use, so package numbers start at 1.
    ++idx_org;
    ctx.check_cancel();
    const std::string rel = relative_to(ctx.org_out_dir, of);
    const std::string flat_enc_name = vault::_build_unambiguous_flat_enc_name(idx_org, rel);
    // The flat name hides the folders; this pair is what lets the receiver put the file back under
    // its relative path.
    ctx.delivery_path_map.emplace_back(flat_enc_name, rel);
    const std::string target_enc = _safe_join_under(ctx.deliv_enc_dir, flat_enc_name);
    refuse_links_between(ctx.deliv_enc_dir, target_enc, REMOTE_NAME_OUTSIDE_MESSAGE);
    vault::encrypt_file_bridge(of, target_enc, ctx.pwd);
    // The digest is that of the plain file, not of the package, because it is compared with the
    // plain digests from step_decrypt. If it comes back empty it is not listed, and the matching
    // client file then counts as undelivered, which keeps the inbox.
    const std::string digest = calc_sha256(of);
    if (!digest.empty()) ctx.delivered_digests.push_back(digest);
    ctx.enc_pairs.emplace_back(target_enc, flat_enc_name);
  }
  // Written after the loop because it needs every pair. It joins enc_pairs behind the client
  // files, so it is uploaded after them.
  const std::string map_plain = join_path(ctx.session_staging, BRIDGE_PATH_MAP_NAME);
  const std::string map_enc = join_path(ctx.deliv_enc_dir, BRIDGE_PATH_MAP_ENC_NAME);
  write_path_map(ctx.delivery_path_map, map_plain, map_enc, ctx.pwd);
  ctx.enc_pairs.emplace_back(map_enc, BRIDGE_PATH_MAP_ENC_NAME);
  // The delivered affidavit is fixed at this point; later milestones reach only the second save in
  // step_complete.
  std::tie(ctx.log_p, ctx.csv_p, ctx.digital_seal) = ctx.audit_logger->generate_and_save();
  const std::string affidavit_enc = join_path(ctx.deliv_enc_dir, AFFIDAVIT_PACKAGE_NAME);
  try {
    vault::encrypt_file_bridge(ctx.log_p, affidavit_enc, ctx.pwd);
    // Reached only if the encryption worked, so a failed affidavit is never offered for upload.
    ctx.enc_pairs.emplace_back(affidavit_enc, AFFIDAVIT_PACKAGE_NAME);
  } catch (const std::exception& e) {
    ctx.bridge->log(std::string("⚠️ Erro ao criptografar laudo forense: ") + e.what(), "yellow");
    std::fprintf(stderr, "[BRIDGE AFFIDAVIT ENCRYPT WARNING] %s\n", e.what());
  }
  // Counts the path map and the affidavit too: 20 organised files make 22 packages.
  const std::size_t n = ctx.enc_pairs.size();
  ctx.bridge->log(fmt::format("✔ [4/6] {} pacotes criptografados prontos!", n), "green");
  ctx.bridge->set_progress(76);
  ctx.audit_logger->record_timestamp("encrypt_end", "9. Término da Re-criptografia", fmt::format("{} pacotes", n));
}

void step_deliver(BatchContext& ctx) {
  // Set to true only after the whole loop, so a cancelled or failed upload leaves it false.
  ctx.uploaded_all = false;
  const std::size_t n = ctx.enc_pairs.size();
  if (!ctx.cloud) {
    ctx.bridge->set_delivery_folder_path(ctx.deliv_enc_dir);
    // Nothing is purged in local mode, but the operator is told when client files did not make it
    // into the delivery (types the organiser does not take, repeated names, collisions).
    const std::size_t missing = undelivered_client_files(ctx);
    // Repeated names are counted apart from the digests: plain_meta_map keeps one digest per name,
    // so the other file of a colliding pair cannot be compared.
    const std::size_t doubtful = ctx.duplicate_listing_names.size() + ctx.output_collisions.size();
    if (missing + doubtful > 0) {
      ctx.bridge->log(fmt::format("⚠️ {} arquivo(s) do cliente sem correspondência garantida na entrega local (nomes "
                                  "repetidos, colisões ou arquivos não organizados); confira os originais.",
                                  missing + doubtful),
                      "yellow");
    }
    return;
  }
  ctx.bridge->log(fmt::format("☁️ [5/6] Enviando {} pacote(s) para 02_Organizado_Kestrix no Google Drive...", n));
  std::size_t idx_u = 0;
  for (const auto& [local_enc, flat_name] : ctx.enc_pairs) {
    ++idx_u;
    ctx.check_cancel();
    _upload_encrypted_file_to_drive(ctx.conn, ctx.token, local_enc, flat_name);
    // The bar moves at every fifth package and at the last, from 76 up to 94. With 22 packages,
    // the fifth gives 5 / 22 * 18 = 4.09, cut to 4, so 80; the last gives 76 + 18 = 94.
    if (idx_u % 5 == 0 || idx_u == n) {
      ctx.bridge->set_progress(76 + static_cast<int>(std::trunc(static_cast<double>(idx_u) / static_cast<double>(n) * 18.0)));
    }
  }
  ctx.uploaded_all = true;
  ctx.bridge->log("✔ [5/6] 100% dos pacotes entregues em 02_Organizado_Kestrix no Google Drive!", "green");
  ctx.audit_logger->record_timestamp("delivery_ready", "10. Entrega Publicada no Google Drive",
                                     fmt::format("{} pacotes", n));
}

// The plain folders are shredded in both modes. The encrypted ones go only after a full upload,
// because in local mode deliv_enc_dir is itself the delivery.
void step_sanitise(BatchContext& ctx) {
  ctx.audit_logger->record_timestamp("shred_start", "11. Sanitização Destrutiva Local (RedaVivazOrazerer)",
                                     "Destruição definitiva de staging");
  ctx.bridge->log("🛡️ [6/6] Executando destruição definitiva (Shredder) na pasta oculta do SSD...");
  vault::secure_shred_tree(ctx.dec_plain_dir);
  vault::secure_shred_tree(ctx.org_out_dir);
  if (ctx.uploaded_all) {
    vault::secure_shred_tree(ctx.inc_enc_dir);
    vault::secure_shred_tree(ctx.deliv_enc_dir);
    ::rmdir(win_extended_path(ctx.session_staging).c_str());
    // rmdir removes only an empty folder, so anything left in the session folder shows up here, as
    // a warning rather than a stop.
    if (exists_path(ctx.session_staging)) {
      ctx.bridge->log("⚠️ A pasta de sessão não pôde ser removida do SSD: " + ctx.session_staging, "yellow");
    } else {
      ctx.bridge->log("🧹 100% do staging local destruído (0 bytes restantes no SSD)!", "green");
    }
  }
}

void step_purge_and_notify(BatchContext& ctx) {
  // In local mode nothing was uploaded, so the inbox is kept and no notification is sent.
  if (!ctx.uploaded_all) return;
  // The originals go for good only when the delivery holds every one of them.
  const std::size_t missing = undelivered_client_files(ctx);
  const std::size_t doubtful = ctx.duplicate_listing_names.size() + ctx.output_collisions.size();
  // Both counts must be zero; a single doubtful name keeps the whole inbox.
  if (missing == 0 && doubtful == 0) {
    ctx.bridge->log("🗑️ Apagando definitivamente pasta de entrada (01_Enviado_Cliente) no Google Drive...");
    JsonValue payload = JsonValue::object();
    payload["token"] = ctx.token;
    const JsonValue purge_res = _worker_post_json(ctx.conn, "/lab/purge-incoming", payload, true);
    if (purge_res.is_object()) {
      auto ok = purge_res.find("ok");
      // A boolean false is a refusal. The throw comes before purged is set and before the client
      // is notified.
      if (ok != purge_res.end() && ok->is_boolean() && !ok->get<bool>()) {
        auto err = purge_res.find("error");
        // Without a usable error text, the whole reply is quoted on one line.
        const std::string why =
            (err != purge_res.end() && json_truthy(*err)) ? python_text_of(*err) : json_dumps(purge_res, json_one_line_form());
        throw BatchError("Falha ao purgar 01_Enviado_Cliente na nuvem: " + why);
      }
    }
    // Shown in the log when the reply has no "deleted" entry.
    std::string deleted = "None";
    if (purge_res.is_object()) {
      if (auto d = purge_res.find("deleted"); d != purge_res.end()) deleted = python_text_of(*d);
    }
    ctx.purged = true;
    ctx.bridge->log("✔ Pasta de entrada removida definitivamente da nuvem (sem Lixeira): " + deleted, "green");
  } else {
    ctx.bridge->log(fmt::format("⚠️ {} arquivo(s) do cliente sem correspondência garantida na entrega (nomes repetidos, "
                                "colisões ou arquivos não organizados); a pasta de entrada (01_Enviado_Cliente) NÃO "
                                "foi apagada.",
                                missing + doubtful),
                    "yellow");
  }
  // Sent whether or not the inbox was purged, since the delivery itself is complete by now.
  JsonValue payload = JsonValue::object();
  payload["token"] = ctx.token;
  payload["clientName"] = ctx.client_name;
  payload["clientEmail"] = ctx.client_email;
  payload["totalFiles"] = static_cast<long long>(ctx.org_files.size());
  payload["totalGb"] = fmt::format("{:.2f}", ctx.total_gb_est);
  const JsonValue notif_res = _worker_post_json(ctx.conn, "/lab/notify-delivery", payload, true);
  if (notif_res.is_object()) {
    // Without a truthy "emailSent" nothing is logged and the batch still completes.
    if (auto sent = notif_res.find("emailSent"); sent != notif_res.end() && json_truthy(*sent)) {
      ctx.bridge->log("📧 E-mail automático de entrega enviado para " + ctx.client_email + "!", "green");
    }
  }
}

void step_complete(BatchContext& ctx) {
  // The plain folders must be gone before the record says nothing plain was kept.
  if (exists_path(ctx.dec_plain_dir) || exists_path(ctx.org_out_dir)) {
    throw BatchError("O staging em texto claro não foi totalmente destruído.");
  }
  ctx.audit_logger->record_timestamp("shred_end", "12. Sanitização Concluída", "0 bytes em texto claro retidos");
  ctx.audit_logger->record_timestamp("session_complete", "13. Sessão Forense Encerrada", "Ciclo concluído com sucesso");
  // A second station-only save holds every milestone; the delivered copy is the first one.
  try {
    const std::string ref = ctx.audit_logger->ref_code;
    // The suffix marks the second save: "AB12" becomes "AB12_ENCERRAMENTO" while it is written.
    ctx.audit_logger->ref_code = ref + "_ENCERRAMENTO";
    try {
      // The result is dropped on purpose: log_p and digital_seal must go on naming the delivered
      // copy, which the closing log line shows.
      ctx.audit_logger->generate_and_save();
    } catch (...) {
      // The reference is restored on failure as well as on success, then the error goes on to the
      // outer handler, which turns a standard exception into a warning.
      ctx.audit_logger->ref_code = ref;
      throw;
    }
    ctx.audit_logger->ref_code = ref;
  } catch (const std::exception& e) {
    ctx.bridge->log(std::string("⚠️ Registro forense final não gravado: ") + e.what(), "yellow");
  }
  ctx.bridge->set_progress(100);
  ctx.bridge->log("📜 Laudo Forense salvo: " + std::string(path_file_name(ctx.log_p)) + " | Selo SHA-256: " +
                      first_chars(ctx.digital_seal, 24) + "...",
                  "green");
  // Kept in ctx as well as shown, so the text remains available after the window call.
  ctx.notif_msg = completion_message(ctx);
  ctx.bridge->show_completion(ctx.notif_msg);
}

}  // namespace kestrix::vault_bridge
