/*
 * Turns the encrypted packages of a batch's inbox into plain files, reads the client's contract
 * from among them, then holds the batch at a row of gates. step_decrypt fills lists in the shared
 * BatchContext (decrypted_names, plain_meta_map, output_collisions) which the delivery steps later
 * use to decide whether the client's originals may be deleted. step_gates works on the folder that
 * step_decrypt filled, so it must run after it. Both report a stop by throwing; a normal return
 * means the batch may go on.
 */
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/folder_scan.hpp"
#include "kestrix/vault_bridge/vault/key_envelope.hpp"
#include "kestrix/vault_bridge/vault/safety_gate.hpp"

namespace kestrix::vault_bridge {

namespace {

// The packages of the inbox in walk order (each folder's files by name, then its sub-folders),
// as paths relative to the inbox with "/".
std::vector<std::string> list_packages(const std::string& inbox) {
  std::vector<std::string> out;
  const std::string top = win_extended_path(inbox);
  // Keeps the first walk error only. It is thrown once the walk has ended, so a partly read inbox
  // never passes for a complete list.
  std::string failed;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    // With top "/s/in" and folder "/s/in/a/b" the cut starts one past the length of top and gives
    // "a/b/"; for top itself the prefix is empty.
    const std::string rel_dir = folder.path().size() > top.size() ? folder.path().substr(top.size() + 1) + "/" : "";
    for (const platform::DirEntry& e : folder.files()) {
      // These two are skipped at any depth. If listed, they would be decrypted like packages and
      // enter the counts of the all-or-nothing rule.
      if (e.name == vault::KEY_ENVELOPE_FILE_NAME || e.name == BRIDGE_PATH_MAP_ENC_NAME) continue;
      out.push_back(rel_dir + e.name);
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&](const std::string& path, std::error_code ec) {
    if (failed.empty()) failed = path + ": " + ec.message();
  };
  platform::WalkOptions options;
  // A fixed order decides which of two packages with the same output name comes first and which is
  // recorded as the collision.
  options.sorted = true;
  platform::walk_directory(top, visitor, options);
  if (!failed.empty()) throw OSError(fmt::format("A pasta 01_incoming_enc não pôde ser lida ({}).", failed));
  return out;
}

// Size and SHA-256 of a plain file, read in 1 MiB blocks. Throws OSError.
BatchContext::PlainMeta digest_of(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
  // digest is never that of a link's target.
  platform::UniqueFd fd(::open(win_extended_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) throw OSError(errno, "open");
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, "fstat");
  BatchContext::PlainMeta meta;
  // The size comes from the open descriptor, so it belongs to the same file as the digest even if
  // the path is replaced meanwhile.
  meta.size = static_cast<std::int64_t>(st.st_size);
  crypto::Digest sha(crypto::DigestKind::Sha256);
  std::vector<unsigned char> buf(1048576);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      throw OSError(errno, "read");
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
  }
  meta.sha256 = sha.hex();
  return meta;
}

// Reads a whole file into memory and gives up once more than `limit` bytes have arrived. The test
// follows each 64 KiB block, so memory use exceeds the limit by one block at most; with the
// contract's limit, 1048576 bytes pass and 1048577 throw. The error text is fixed to the contract
// file.
std::string read_bounded(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name turns out to be a FIFO.
  platform::UniqueFd fd(::open(win_extended_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) throw OSError(errno, fmt::format("open '{}'", std::string(path_file_name(path))));
  std::string out;
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, fmt::format("read '{}'", std::string(path_file_name(path))));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    if (out.size() > limit) throw ContractError(std::string(CONTRACT_FILE_NAME) + " excede o limite de 1 MiB.");
  }
  return out;
}

// The match depends on the JSON type and on case: the text "Localização" matches "Local" as a
// substring, but the array ["Localização"] does not, since an element must equal the word. Any
// other type matches nothing.
bool contains_any(const JsonValue& layout, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (layout.is_string()) {
      if (layout.get_ref<const std::string&>().find(w) != std::string::npos) return true;
    } else if (layout.is_array()) {
      for (const JsonValue& e : layout) {
        if (e.is_string() && e.get_ref<const std::string&>() == w) return true;
      }
    } else if (layout.is_object()) {
      if (layout.contains(w)) return true;
    }
  }
  return false;
}

// Callers check that the key is present first; a value that integer_of cannot convert becomes a
// ContractError quoting the key and the value.
long long contract_int(const JsonValue& doc, const char* key) {
  const std::optional<long long> n = integer_of(doc.at(key));
  if (!n) throw ContractError(fmt::format("valor inválido para {}: {}", key, python_text_of(doc.at(key))));
  return *n;
}

// The camel-case key wins by being present, whatever its value: with "includeMusic" false and
// "include_music" true, the second is never looked at. The fallback counts only when both keys are
// absent.
bool contract_switch(const JsonValue& doc, const char* camel, const char* snake, bool fallback) {
  if (auto it = doc.find(camel); it != doc.end()) return json_truthy(*it);
  if (auto it = doc.find(snake); it != doc.end()) return json_truthy(*it);
  return fallback;
}

}  // namespace

std::string partial_decrypt_message(std::size_t done, std::size_t total) {
  return fmt::format(
      "Falha parcial na descriptografia ({}/{} pacotes). Abortando para preservar 01_Enviado_Cliente intacto na nuvem.",
      done, total);
}

int layout_words_index(const JsonValue& layout) {
  // Without this test, a number or null would match no word below and quietly give layout 0.
  if (!(layout.is_string() || layout.is_array() || layout.is_object())) {
    throw ContractError("layoutPreference inválido: " + python_text_of(layout));
  }
  // The narrowest case must come first: "Location/Month" also matches the next line, which would
  // give 2 instead of 3. "City" is not in this list, so "City/Month" gives 2.
  if (contains_any(layout, {"Location", "Local", "Cidade"}) && contains_any(layout, {"Month", "Mês"})) return 3;
  if (contains_any(layout, {"Location", "City", "Cidade", "Local", "Lieu", "Luogo"})) return 2;
  if (contains_any(layout, {"Pictures", "Fotos"})) return 1;
  // Reached by text without a known word and by an empty text, array or object.
  return 0;
}

// Values are written straight into ctx from top to bottom. A bad movieStructIdx, for example,
// leaves the names and the photo index changed, but the include switches and the audit logger as
// they were; step_decrypt logs the error and goes on with that mix.
void apply_contract(BatchContext& ctx, const JsonValue& doc) {
  if (!doc.is_object()) throw ContractError(std::string(CONTRACT_FILE_NAME) + " deve ser um objeto JSON.");
  if (auto it = doc.find("clientName"); it != doc.end() && json_truthy(*it)) ctx.client_name = python_text_of(*it);
  if (auto it = doc.find("clientEmail"); it != doc.end() && json_truthy(*it)) ctx.client_email = python_text_of(*it);
  // Keeps the raw JSON value, because layout_words_index must still tell an array or object from a
  // text, while ctx.layout_pref holds text only. Without the key, the earlier preference is used.
  JsonValue layout = ctx.layout_pref;
  if (auto it = doc.find("layoutPreference"); it != doc.end()) {
    layout = *it;
    ctx.layout_pref = it->is_string() ? it->get<std::string>() : python_text_of(*it);
  }
  // An explicit index wins and the layout words are not examined, so a layout of the wrong type
  // throws only when this key is absent.
  if (doc.contains("photoStructIdx")) {
    ctx.photo_struct_idx = contract_int(doc, "photoStructIdx");
  } else {
    ctx.photo_struct_idx = layout_words_index(layout);
  }
  if (doc.contains("movieStructIdx")) ctx.movie_struct_idx = contract_int(doc, "movieStructIdx");
  if (doc.contains("audioStructIdx")) ctx.audio_struct_idx = contract_int(doc, "audioStructIdx");
  ctx.include_photos = contract_switch(doc, "includePhotos", "include_photos", true);
  // Videos default to the photo switch read on the line above, so the order matters:
  // "includePhotos" false without a video key turns both off.
  ctx.include_videos = contract_switch(doc, "includeVideos", "include_videos", ctx.include_photos);
  ctx.include_docs = contract_switch(doc, "includeDocuments", "include_documents", true);
  ctx.include_movies = contract_switch(doc, "includeMovies", "include_movies", false);
  ctx.include_music = contract_switch(doc, "includeMusic", "include_music", false);
  ctx.include_similarity = contract_switch(doc, "includeSimilarity", "include_similarity", false);
  // A client may correlate by its own reference; without one the default never holds a short
  // token whole.
  std::string ref = default_reference(ctx.token, ctx.session_id);
  // Unlike the names above, a present refCode replaces the default even when it is empty.
  if (auto it = doc.find("refCode"); it != doc.end()) ref = it->is_string() ? it->get<std::string>() : python_text_of(*it);
  ctx.audit_logger->client_name = ctx.client_name;
  ctx.audit_logger->client_email = ctx.client_email;
  ctx.audit_logger->ref_code = ref;
  ctx.bridge->log(fmt::format("✔ Contrato Carregado: {} | LayoutIdx={} | Fotos={} Docs={} Filmes={} Músicas={}",
                              ctx.client_name, ctx.photo_struct_idx, python_bool_text(ctx.include_photos),
                              python_bool_text(ctx.include_docs), python_bool_text(ctx.include_movies),
                              python_bool_text(ctx.include_music)),
                  "green");
}

// A package that fails to decrypt is logged and the loop goes on, so the final message can give
// the full count. Cancellation and the path checks sit outside that try, so a throw from them ends
// the step at once.
void step_decrypt(BatchContext& ctx) {
  // Package list.
  const std::vector<std::string> rels = list_packages(ctx.inc_enc_dir);
  // Filled in the order of rels, so index i means the same package in both lists.
  ctx.enc_files.clear();
  for (const std::string& rel : rels) ctx.enc_files.push_back(join_path(ctx.inc_enc_dir, rel));
  ctx.audit_logger->record_timestamp("download_end", "3. Término do Download / Ingestão",
                                     fmt::format("{} pacotes recebidos", ctx.enc_files.size()));
  // Decryption.
  ctx.decrypted_count = 0;
  ctx.plain_meta_map.clear();
  ctx.output_collisions.clear();
  // The names already decrypted and the place of each name's digest, so that a batch of 100,000
  // packages is not searched once per package.
  std::unordered_set<std::string> decrypted(ctx.decrypted_names.begin(), ctx.decrypted_names.end());
  // Maps a name to its index in plain_meta_map, which is a sequence of pairs and has no lookup by
  // name of its own.
  std::unordered_map<std::string, std::size_t> meta_position;
  for (std::size_t i = 0; i < ctx.enc_files.size(); ++i) {
    ctx.check_cancel();
    const std::string& rel = rels[i];
    // The full relative path is looked up first, then the bare file name. An empty mapping counts
    // as none.
    const std::string* mapped = ctx.incoming_path_map.find(rel);
    if (mapped == nullptr || mapped->empty()) mapped = ctx.incoming_path_map.find(std::string(path_file_name(rel)));
    std::string out;
    if (mapped != nullptr && !mapped->empty()) {
      out = *mapped;
    } else if (rel.size() >= 4 && rel.compare(rel.size() - 4, 4, ".enc") == 0) {
      out = rel.substr(0, rel.size() - 4);
    } else {
      out = rel;
    }
    // The output name comes from outside the program, so the target is built under the plain
    // folder and checked for links before anything is written to it.
    const std::string target = _safe_relative_join(ctx.dec_plain_dir, out);
    refuse_links_between(ctx.dec_plain_dir, target, RELATIVE_NAME_OUTSIDE_MESSAGE);
    try {
      vault::decrypt_file_bridge(ctx.enc_files[i], target, ctx.pwd);
    } catch (const std::exception& e) {
      ctx.bridge->log("⚠️ Erro ao descriptografar " + rel + ": " + e.what(), "yellow");
      // Skipping the count here is what makes the comparison after the loop fail.
      continue;
    }
    ++ctx.decrypted_count;
    // Spellings of one name must meet as one key: "\fotos\a.jpg" becomes "fotos/a.jpg".
    // Collisions, digests and the control-file test in the delivery all rely on this form.
    std::string key = out;
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    // A repeated name still counts as decrypted, but a single entry in output_collisions is enough
    // to keep the inbox from being purged later.
    if (!decrypted.insert(key).second) {
      ctx.output_collisions.push_back(key);
    } else {
      ctx.decrypted_names.push_back(key);
    }
    try {
      BatchContext::PlainMeta meta = digest_of(target);
      // The current size is the index a new entry will take, so the third distinct name gets 2.
      // For a repeated name the digest is replaced in place, keeping one entry per name.
      const auto [at, added] = meta_position.try_emplace(key, ctx.plain_meta_map.size());
      if (added) {
        ctx.plain_meta_map.emplace_back(key, std::move(meta));
      } else {
        ctx.plain_meta_map[at->second].second = std::move(meta);
      }
    } catch (const std::exception& e) {
      // A failed digest does not stop the batch. The name stays in decrypted_names without an
      // entry in plain_meta_map, and undelivered_client_files counts that gap as undelivered.
      std::fprintf(stderr, "[BRIDGE SHA256 WARNING] '%s': %s\n", std::string(path_file_name(target)).c_str(), e.what());
    }
  }
  // Also catches an empty inbox, where the comparison below would be 0 < 0 and pass.
  if (ctx.decrypted_count == 0) throw BatchError(NOTHING_DECRYPTED_MESSAGE);
  if (ctx.decrypted_count < ctx.enc_files.size()) {
    throw BatchError(partial_decrypt_message(ctx.decrypted_count, ctx.enc_files.size()));
  }
  // The client contract.
  ctx.client_name = ctx.session_client_name;
  ctx.client_email = ctx.session_client_email;
  const std::string contract = join_path(ctx.dec_plain_dir, CONTRACT_FILE_NAME);
  struct stat st{};
  // A missing contract is normal and leaves the settings as they are.
  if (::lstat(win_extended_path(contract).c_str(), &st) == 0) {
    try {
      const JsonValue doc = json_loads(read_bounded(contract, CONTRACT_MAX_BYTES));
      apply_contract(ctx, doc);
    } catch (const std::exception& e) {
      ctx.bridge->log(std::string("⚠️ Aviso ao ler contrato: ") + e.what(), "yellow");
    }
  }
  ctx.audit_logger->record_timestamp("decrypt_end", "5. Término da Descriptografia e Registro SHA-256",
                                     fmt::format("{} arquivos conferidos", ctx.decrypted_count));
}

std::string av_pause_text(const std::string& dec_plain_dir) {
  return "Pacote descriptografado em:\n" + dec_plain_dir +
         "\n\nExecute a varredura do seu antivírus nessa pasta agora.\nDeseja continuar com a organização?";
}

// Each gate stops the batch by throwing BatchError. An unavailable antivirus does not stop it; a
// refused or unasked pause question does.
void step_gates(BatchContext& ctx) {
  // The safety gate, always.
  ctx.bridge->log("🛡️ [2B/6] Executando trava de segurança pré-motor em 02_decrypted_plain...");
  ctx.gate_violations = vault::scan_decrypted_safety_gate(ctx.dec_plain_dir);
  if (!ctx.gate_violations.empty()) {
    std::string sample;
    // With eight violations the text shows the first five; gate_violations keeps all eight.
    for (std::size_t i = 0; i < ctx.gate_violations.size() && i < 5; ++i) {
      if (i > 0) sample += ", ";
      sample += ctx.gate_violations[i].first + " (" + ctx.gate_violations[i].second + ")";
    }
    // Recorded before the throw, so the audit trail holds the reason for the stop.
    ctx.audit_logger->record_timestamp("av_blocked", "5B. Bloqueio de Segurança Pré-Motor", sample);
    throw BatchError("Arquivo(s) bloqueado(s) na trava pré-motor: " + sample);
  }
  // The antivirus scan, when asked for when the gate starts.
  if (ctx.bridge->av_scan()) {
    std::string configured;
    // A missing or non-text setting leaves the name empty, and that is what the display name and
    // the built-in scan receive.
    if (auto it = ctx.lab_cfg.find(vault::LAB_CONFIG_ANTIVIRUS_KEY); it != ctx.lab_cfg.end() && it->is_string()) {
      configured = it->get<std::string>();
    }
    const std::string name = vault::scanner_display_name(configured);
    ctx.bridge->log("🛡️ [2B/6] Acionando " + name + " na pasta descriptografada...");
    // A scan function set in the options replaces the built-in one; both give a status and a
    // detail text.
    std::tie(ctx.av_status, ctx.av_detail) =
        ctx.options.antivirus_scan ? ctx.options.antivirus_scan(ctx.dec_plain_dir)
                                   : vault::run_defender_folder_scan(ctx.dec_plain_dir, vault::DEFAULT_SCAN_TIMEOUT_SEC,
                                                                     configured);
    // Only "clean" and "threat" have a meaning of their own. Any other status takes the last
    // branch, which warns and lets the batch go on.
    if (ctx.av_status == "clean") {
      ctx.bridge->log("✔ [AV] " + name + ": nenhuma ameaça encontrada em 02_decrypted_plain!", "green");
      ctx.audit_logger->record_timestamp("av_clean", "5B. Varredura " + name + " Limpa", ctx.av_detail);
    } else if (ctx.av_status == "threat") {
      ctx.audit_logger->record_timestamp("av_threat", "5B. Ameaça Detectada pelo " + name, ctx.av_detail);
      throw BatchError("Ameaça detectada pelo " + name + " em 02_decrypted_plain! Lote abortado: " + ctx.av_detail);
    } else {
      ctx.bridge->log("⚠️ [AV] " + name + " indisponível/passivo (" + ctx.av_detail +
                          "); trava interna de executáveis segue ativa.",
                      "yellow");
      ctx.audit_logger->record_timestamp("av_passive", "5B. " + name + " Passivo/Indisponível", ctx.av_detail);
    }
  }
  // The operator's manual pause.
  if (ctx.bridge->av_pause()) {
    // Shared with the callback, which may answer after check_cancel has thrown and this function
    // has left; its copy of the pointer keeps the box alive until then.
    struct PauseBox {
      platform::Event pause_ev;
      std::atomic<bool> proceed{false};
    };
    auto box = std::make_shared<PauseBox>();
    const bool asked = ctx.bridge->ask_yes_no_later(AV_PAUSE_TITLE, av_pause_text(ctx.dec_plain_dir), [box](bool yes) {
      // The answer is stored before the event is set, so the waiting loop never wakes to an old
      // value.
      box->proceed = yes;
      box->pause_ev.set();
    });
    // No question was put, so no callback will come. Setting the event ends the wait, and proceed,
    // still false, stops the batch.
    if (!asked) box->pause_ev.set();
    while (!box->pause_ev.is_set()) {
      ctx.check_cancel();
      // Waits in short turns so that a cancellation is noticed while the question is open.
      box->pause_ev.wait_for(ctx.options.timings.av_pause_poll);
    }
    if (!box->proceed.load()) throw BatchError(AV_PAUSE_STOPPED_MESSAGE);
  }
}

}  // namespace kestrix::vault_bridge
