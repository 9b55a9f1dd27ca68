/*
 * Carries one batch through its stages on the batch thread and tidies up however it ends.
 * _run_bridge_worker saves the checkpoint, then runs set-up, staging, intake, password, path map
 * and processing in that order, each stage using what earlier ones left in the shared
 * BatchContext. Stages report failure by throwing; after set-up, an exception leads to
 * failure_path, which stops the organiser, shreds the plain folders when it no longer runs, and
 * writes a record of the incomplete batch. hand_back follows success and failure alike and frees
 * the claim for the next batch.
 */
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_delivery.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_organiser.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "kestrix/vault_bridge/vault/delivery_names.hpp"
#include "kestrix/vault_bridge/vault/key_envelope.hpp"
#include "kestrix/vault_bridge/vault/secure_shred.hpp"

namespace kestrix::vault_bridge {

namespace fs = std::filesystem;

namespace {

constexpr const char* LISTING_ENDPOINT = "/lab/list-incoming";
constexpr const char* LISTING_INVALID_PREFIX = "Resposta inválida de /lab/list-incoming: ";
constexpr int MAX_SESSION_NAME_TRIES = 1000;

// Does not follow links, and on failure leaves errno set for callers that report it.
bool lstat_path(const std::string& p, struct stat& st) { return ::lstat(win_extended_path(p).c_str(), &st) == 0; }

// A link gives false even when its target is a regular file, unlike is_file_following; this one is
// used on names inside the inbox.
bool is_regular_file(const std::string& p) {
  struct stat st{};
  return lstat_path(p, st) && S_ISREG(st.st_mode);
}

// A regular file, following a link (a key file configured through a link is the operator's choice).
bool is_file_following(const std::string& p) {
  if (p.empty()) return false;
  struct stat st{};
  return ::stat(win_extended_path(p).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The owner can be supplied through the options; otherwise it is the effective user of the
// process.
uid_t staging_owner(const BatchContext& ctx) {
  return ctx.options.staging_owner ? ctx.options.staging_owner() : ::geteuid();
}

// An existing staging folder must be a real folder (not a link) of the staging owner's; it is
// then made private.
void check_own_folder(const BatchContext& ctx, const std::string& path, const struct stat& st) {
  // This test works only because callers fill st with lstat; stat would describe the link's target
  // and the link would go unnoticed.
  if (S_ISLNK(st.st_mode)) {
    throw BatchError(fmt::format("A pasta de staging não pode ser um link simbólico: {}", path));
  }
  if (!S_ISDIR(st.st_mode)) throw BatchError(fmt::format("O caminho de staging não é uma pasta: {}", path));
  if (st.st_uid != staging_owner(ctx)) {
    throw BatchError(fmt::format("A pasta de staging pertence a outro usuário: {}", path));
  }
  // All twelve mode bits are compared, so special bits lead to a chmod too: 02700 differs from
  // 0700. A folder already at 0700 is left untouched.
  if ((st.st_mode & 07777) != 0700 && ::chmod(win_extended_path(path).c_str(), 0700) != 0) {
    throw OSError(errno, fmt::format("chmod '{}'", path));
  }
}

// Creates `path` at 0700 when missing (its parents as usual) and checks it as above.
void ensure_private_folder(const BatchContext& ctx, const std::string& path) {
  const std::string w = win_extended_path(path);
  struct stat st{};
  if (::lstat(w.c_str(), &st) != 0) {
    // Only a missing path leads to creation; a permission or I/O error stops the batch instead of
    // being taken for absence.
    if (errno != ENOENT) throw OSError(errno, fmt::format("lstat '{}'", path));
    const fs::path parent = fs::path(w).parent_path();
    std::error_code ec;
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) throw OSError(ec, fmt::format("makedirs '{}'", parent.string()));
    // EEXIST is tolerated because another process may create the name between the two calls. The
    // second lstat and check_own_folder then judge what is really there, so a link or a foreign
    // folder is still refused.
    if (::mkdir(w.c_str(), 0700) != 0 && errno != EEXIST) throw OSError(errno, fmt::format("mkdir '{}'", path));
    if (::lstat(w.c_str(), &st) != 0) throw OSError(errno, fmt::format("lstat '{}'", path));
  }
  check_own_folder(ctx, path, st);
}

// The folder's entry count (0 when it does not exist); a link in its place is refused.
std::size_t entry_count(const std::string& path) {
  struct stat st{};
  if (!lstat_path(path, st)) return 0;
  if (S_ISLNK(st.st_mode)) throw BatchError(fmt::format("A pasta de staging não pode ser um link simbólico: {}", path));
  // Something that is not a folder counts as one entry, so a caller asking whether the place is
  // empty gets a no.
  if (!S_ISDIR(st.st_mode)) return 1;
  platform::Listing listing;
  if (std::error_code ec = platform::list_folder(win_extended_path(path), listing)) {
    throw OSError(ec, fmt::format("listdir '{}'", path));
  }
  return listing.count();
}

// The first link anywhere in the local inbox (relative path), or "".
std::string first_link_in(const std::string& inbox) {
  struct stat st{};
  // An inbox that does not exist has no links; step_hidden_staging creates it afterwards.
  if (!lstat_path(inbox, st)) return {};
  if (S_ISLNK(st.st_mode)) return std::string(INCOMING_DIR_NAME);
  std::string found;
  std::string failed;
  platform::WalkVisitor visitor;
  const std::string top = win_extended_path(inbox);
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const auto* list : {&folder.listing().folders, &folder.listing().files}) {
      for (const platform::DirEntry& e : *list) {
        // Folders and files are both looked at, because a link may be listed as either. The first
        // hit is kept and ends the walk.
        if (e.is_link && found.empty()) {
          // Cuts the inbox prefix and its separator. With the inbox "/s/in", entry "x" in
          // "/s/in/a/b" gives "a/b/x", and an entry directly in the inbox gives just its name.
          std::string rel = folder.path().size() > top.size() ? folder.path().substr(top.size() + 1) + "/" : "";
          found = rel + e.name;
        }
      }
    }
    return found.empty() ? platform::WalkAction::proceed : platform::WalkAction::stop;
  };
  visitor.on_error = [&](const std::string& path, std::error_code ec) {
    if (failed.empty()) failed = path + ": " + ec.message();
  };
  platform::walk_directory(top, visitor);
  // A part of the tree that could not be read may hide a link, so a read error is a refusal and
  // takes precedence over a link that was found.
  if (!failed.empty()) throw BatchError(fmt::format("A caixa de entrada local não pôde ser lida ({}).", failed));
  return found;
}

// The station's own record of a batch that did not complete: what was recorded so far and what
// the failure left on the disk. It stays in the audit folder and is never delivered.
void write_incomplete_record(BatchContext& ctx) {
  if (!ctx.audit_logger) return;
  const vault::ForensicAuditLogger& log = *ctx.audit_logger;
  JsonValue doc = JsonValue::object();
  doc["status"] = "NAO_CONCLUIDO";
  doc["session_id"] = log.session_id;
  doc["ref_code"] = log.ref_code;
  doc["client_name"] = log.client_name;
  doc["station"] = log.hostname;
  doc["mode"] = ctx.mode;
  doc["error"] = ctx.batch_err;
  JsonValue milestones = JsonValue::array();
  std::set<std::string> done;
  // Writes a milestone once: an unrecorded key and one already written are both skipped.
  auto add = [&](const std::string& key) {
    auto it = log.timestamps.find(key);
    if (it == log.timestamps.end() || !done.insert(key).second) return;
    milestones.push_back({{"key", key},
                          {"label", it->second.label},
                          {"local", it->second.local},
                          {"utc", it->second.utc},
                          {"detail", it->second.detail}});
  };
  // Known milestones come first in their fixed order, the remaining ones after them. If the order
  // is A, B, C and the log holds C, A and X, the record lists A, C, X.
  for (const std::string& key : vault::milestone_order()) add(key);
  for (const auto& [key, m] : log.timestamps) add(key);
  doc["milestones"] = std::move(milestones);
  JsonValue files = JsonValue::array();
  for (const vault::ForensicFileRecord& r : log.file_records) {
    files.push_back({{"idx", r.idx},
                     {"original_file", r.original_file},
                     {"size_bytes", r.size_bytes},
                     {"sha256", r.sha256},
                     {"action", r.action},
                     {"target_dest", r.target_dest}});
  }
  doc["file_records"] = std::move(files);
  JsonValue staging = JsonValue::object();
  staging["session_folder"] = ctx.session_staging;
  // Uses the states left by record_fates, which failure_path therefore calls first.
  for (const FolderFate& f : ctx.folder_fates) staging[f.name] = f.state;
  doc["staging"] = std::move(staging);
  JsonWriteOptions form = json_indented_form(2);
  form.ensure_ascii = false;
  // The local time, the reference and the session all go into the name to keep the records of
  // different failures apart; the last two pass through forensic_safe_ref before they become part
  // of a file name.
  const std::string name = "INCOMPLETO_" + local_time_text(std::time(nullptr), "%Y%m%d_%H%M%S") + "_" +
                           vault::forensic_safe_ref(log.ref_code) + "_" + vault::forensic_safe_ref(log.session_id) +
                           ".json";
  atomic_write_bytes(join_path(log.base_dir, name), json_dumps(doc, form) + "\n");
}

// An unset path and a path that cannot be examined both count as absent.
std::string fate_of(const std::string& dir) {
  struct stat st{};
  if (dir.empty() || !lstat_path(dir, st)) return "ausente";
  return "mantido";
}

void record_fates(BatchContext& ctx, bool plain_shredded) {
  ctx.folder_fates.clear();
  for (const auto& [name, dir] : {std::pair<const char*, std::string>{INCOMING_DIR_NAME, ctx.inc_enc_dir},
                                  {DECRYPTED_DIR_NAME, ctx.dec_plain_dir},
                                  {ORGANIZED_DIR_NAME, ctx.org_out_dir},
                                  {DELIVERY_DIR_NAME, ctx.deliv_enc_dir}}) {
    std::string state = fate_of(dir);
    const bool plain = dir == ctx.dec_plain_dir || dir == ctx.org_out_dir;
    // An absent plain folder is called destroyed only when the shredding reported no error. After
    // a clean shred, a missing dec_plain_dir gives "destruido", while an inbox still on the disk
    // gives "mantido".
    if (plain && state == "ausente" && plain_shredded) state = "destruido";
    ctx.folder_fates.push_back({name, state});
  }
}

// Shreds both plain folders; every error is logged (after the others were tried) and returned.
std::vector<std::string> shred_plain_folders(BatchContext& ctx) {
  // An error in one folder must not spare the other, so each has its own handlers and the errors
  // are gathered. An empty result tells failure_path that the shredding succeeded.
  std::vector<std::string> errors;
  for (const std::string* dir : {&ctx.dec_plain_dir, &ctx.org_out_dir}) {
    if (dir->empty()) continue;
    try {
      vault::secure_shred_tree(*dir);
    } catch (const std::exception& e) {
      errors.push_back(fmt::format("{}: {}", std::string(path_file_name(*dir)), e.what()));
    } catch (...) {
      errors.push_back(fmt::format("{}: erro desconhecido", std::string(path_file_name(*dir))));
    }
  }
  for (const std::string& e : errors) ctx.bridge->log("❌ Falha ao destruir o staging em texto claro (" + e + ")", "red");
  return errors;
}

}  // namespace

// ---- BatchContext ----

void BatchContext::check_cancel() const {
  // Throwing lets a cancel unwind through the same handler and clean-up as any other failure.
  if (cancelled()) throw LabCancelledError();
}

std::string BatchContext::env(const char* name) const {
  // An injected getenv takes the place of the process environment; an unset variable reads as ""
  // in either case.
  if (options.getenv) return options.getenv(name).value_or("");
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::int64_t BatchContext::now() const {
  // The injected clock comes first. step_setup derives the session id from this value, so fixing
  // it also fixes the first folder name tried.
  if (options.now_seconds) return options.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- helpers ----

std::string error_text(const std::exception_ptr& error) {
  // Rethrowing is how the object behind an exception_ptr is reached, so the pointer must not be
  // null. Exceptions outside std::exception carry no text and get a fixed one.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Erro desconhecido no lote.";
  }
}

std::string default_reference(const std::string& token, const std::string& session_id) {
  // A token of up to 24 characters would appear whole in the reference, so the session id is used
  // instead; a 30-character token gives its first 24.
  if (char_count(token) <= 24) return session_id;
  return first_chars(token, 24);
}

std::string token_detail(const std::string& token) {
  const std::size_t n = char_count(token);
  // Shows at most half of the token, and at most 12 characters: 10 characters show 5, 24 show 12,
  // and 40 still show 12.
  const std::size_t shown = n <= 24 ? std::min<std::size_t>(12, n / 2) : 12;
  return "Token: " + first_chars(token, shown) + "...";
}

// ---- set-up ----

void step_setup(BatchContext& ctx) {
  // Works in memory from the form snapshot and ends with the first audit milestone. Later stages
  // use the trimmed copies made here, not ctx.form.
  ctx.token = unicode_strip(ctx.form.token);
  ctx.pwd = unicode_strip(ctx.form.password);
  ctx.staging_root = unicode_strip(ctx.form.staging);
  ctx.mode = ctx.form.mode;
  ctx.cloud = ctx.mode == "cloud";
  ctx.conn = ctx.options.connection;
  ctx.conn.lab_cfg = ctx.lab_cfg;
  // Points at the flag inside the bridge object, which ctx.bridge keeps alive, so network calls
  // see the operator's cancel while they run.
  ctx.conn.cancel_requested = &ctx.bridge->cancel_requested();
  // priv_pem and priv_pem_pwd were taken by the start action from the same sources.
  ctx.session_seconds = ctx.now();
  ctx.session_id = "SESS-" + std::to_string(ctx.session_seconds);
  // A cloud batch gets a session folder of its own below the root. A local batch uses the root
  // itself, where the operator has put the inbox.
  ctx.session_staging = ctx.cloud ? join_path(ctx.staging_root, ctx.session_id) : ctx.staging_root;
  ctx.inc_enc_dir = join_path(ctx.session_staging, INCOMING_DIR_NAME);
  ctx.dec_plain_dir = join_path(ctx.session_staging, DECRYPTED_DIR_NAME);
  ctx.org_out_dir = join_path(ctx.session_staging, ORGANIZED_DIR_NAME);
  ctx.deliv_enc_dir = join_path(ctx.session_staging, DELIVERY_DIR_NAME);
  const std::string audit_dir = ctx.options.audit_dir ? ctx.options.audit_dir() : vault::get_forensic_audit_dir();
  const std::string ref = default_reference(ctx.token, ctx.session_id);
  // Remembered because step_hidden_staging may have to change the session id, and a reference
  // equal to it must then change as well.
  ctx.ref_is_session_id = ref == ctx.session_id;
  const vault::ForensicClock& clock = ctx.options.forensic_clock ? *ctx.options.forensic_clock : vault::system_forensic_clock();
  ctx.audit_logger = std::make_unique<vault::ForensicAuditLogger>(ctx.session_id, ref, std::string(vault::DEFAULT_CLIENT_NAME),
                                                                  "", audit_dir, clock);
  ctx.audit_logger->record_timestamp("token_input", "1. Inserção do Token e Verificação Contratual",
                                     token_detail(ctx.token));
}

// ---- the hidden staging folders ----

void step_hidden_staging(BatchContext& ctx) {
  // System calls stop at a NUL, so the folder checked and created would be a shorter path than the
  // one in the form.
  if (ctx.staging_root.find('\0') != std::string::npos) throw BatchError("Pasta de staging inválida.");
  // The root is made private before the session folder is created in it, so other users cannot put
  // names there meanwhile.
  ensure_private_folder(ctx, ctx.staging_root);
  vault::_set_windows_hidden_attr(ctx.staging_root);
  if (ctx.cloud) {
    // The session folder is made new: a name already taken gives the next second's.
    for (int k = 0;; ++k) {
      if (k >= MAX_SESSION_NAME_TRIES) throw BatchError("Não foi possível criar uma pasta de sessão nova no staging.");
      const std::string id = "SESS-" + std::to_string(ctx.session_seconds + k);
      const std::string path = join_path(ctx.staging_root, id);
      // mkdir tests and creates in one step, so success proves the folder is new. With
      // session_seconds at 1000 and SESS-1000 taken, k = 1 creates SESS-1001. Errors other than
      // EEXIST end the search at once.
      if (::mkdir(win_extended_path(path).c_str(), 0700) == 0) {
        if (k > 0) {
          // The id in the context, the one in the audit log and the folder name must agree, or the
          // records would point to another session's folder.
          ctx.session_id = id;
          ctx.audit_logger->session_id = id;
          if (ctx.ref_is_session_id) ctx.audit_logger->ref_code = id;
        }
        ctx.session_staging = path;
        break;
      }
      if (errno != EEXIST) throw OSError(errno, fmt::format("mkdir '{}'", path));
    }
    struct stat st{};
    if (!lstat_path(ctx.session_staging, st)) throw OSError(errno, fmt::format("lstat '{}'", ctx.session_staging));
    check_own_folder(ctx, ctx.session_staging, st);
    // step_setup built these paths from the first name tried; they are built again here because
    // that name may have been taken.
    ctx.inc_enc_dir = join_path(ctx.session_staging, INCOMING_DIR_NAME);
    ctx.dec_plain_dir = join_path(ctx.session_staging, DECRYPTED_DIR_NAME);
    ctx.org_out_dir = join_path(ctx.session_staging, ORGANIZED_DIR_NAME);
    ctx.deliv_enc_dir = join_path(ctx.session_staging, DELIVERY_DIR_NAME);
  } else {
    // A reused local staging root must hold nothing of an earlier batch: leftovers would reach
    // another client's delivery. The inbox is the operator's; links in it are refused.
    for (const std::string* dir : {&ctx.dec_plain_dir, &ctx.org_out_dir, &ctx.deliv_enc_dir}) {
      if (entry_count(*dir) > 0) {
        throw BatchError(fmt::format(
            "A pasta de staging local já contém dados em {}: esvazie 02_decrypted_plain, 03_organized_output e "
            "04_delivery_enc antes de iniciar um novo lote.",
            std::string(path_file_name(*dir))));
      }
    }
    const std::string link = first_link_in(ctx.inc_enc_dir);
    if (!link.empty()) {
      throw BatchError(fmt::format("A caixa de entrada local contém um link simbólico ({}); links não são aceitos.", link));
    }
  }
  for (const std::string* dir : {&ctx.inc_enc_dir, &ctx.dec_plain_dir, &ctx.org_out_dir, &ctx.deliv_enc_dir}) {
    ensure_private_folder(ctx, *dir);
  }
  // Set only after all four folders exist and have passed the owner and link checks.
  ctx.staging_ready = true;
  vault::_set_windows_hidden_attr(ctx.session_staging);
  ctx.bridge->log("📁 [1/6] Staging oculto preparado no SSD: " + ctx.session_staging);
}

// ---- the package listing ----

namespace {

struct ListedPackage {
  JsonValue id;
  std::string target;
  long long expected_size = 0;
};

std::vector<ListedPackage> check_listing(BatchContext& ctx, const JsonValue& listing) {
  if (!listing.is_object()) throw BatchError(std::string(LISTING_INVALID_PREFIX) + "a resposta não é um objeto JSON.");
  // Client name and e-mail are optional; when absent or empty, the defaults that step_intake set
  // beforehand stay in place.
  if (auto it = listing.find("clientName"); it != listing.end() && json_truthy(*it)) ctx.session_client_name = python_text_of(*it);
  if (auto it = listing.find("clientEmail"); it != listing.end() && json_truthy(*it)) ctx.session_client_email = python_text_of(*it);
  JsonValue files = JsonValue::array();
  // A missing, null or empty "files" ends in the message for no files, while a filled value of
  // another type is reported as an invalid reply.
  if (auto it = listing.find("files"); it != listing.end() && json_truthy(*it)) {
    if (!it->is_array()) throw BatchError(std::string(LISTING_INVALID_PREFIX) + "'files' não é uma lista.");
    files = *it;
  }
  if (files.empty()) throw BatchError(NO_REMOTE_FILES_MESSAGE);
  // Every element is checked, and every name guarded, before anything is written.
  std::vector<ListedPackage> out;
  std::set<std::string> seen;
  std::size_t i = 0;
  for (const JsonValue& rf : files) {
    ++i;
    if (!rf.is_object()) {
      throw BatchError(fmt::format("{}o item {} de 'files' não é um objeto.", LISTING_INVALID_PREFIX, i));
    }
    auto id = rf.find("id");
    if (id == rf.end() || id->is_null()) {
      throw BatchError(fmt::format("{}o item {} de 'files' não tem 'id'.", LISTING_INVALID_PREFIX, i));
    }
    // A missing or zero size stays 0, which step_intake takes as unknown.
    long long size = 0;
    if (auto s = rf.find("size"); s != rf.end() && json_truthy(*s)) {
      const std::optional<long long> n = integer_of(*s, /*allow_bool=*/false);
      // Booleans are not taken as numbers, and a size sent as text may not carry a sign: "12" can
      // pass, "+12" is refused.
      if (!n || (s->is_string() && s->get_ref<const std::string&>().find_first_of("+-") != std::string::npos)) {
        throw BatchError(fmt::format("{}o item {} de 'files' tem um 'size' inválido.", LISTING_INVALID_PREFIX, i));
      }
      size = *n;
    }
    auto name = rf.find("name");
    // A missing name is passed on as null, so the path guard handles it together with the other
    // names.
    const std::string target = _safe_join_under_json(ctx.inc_enc_dir, name == rf.end() ? JsonValue() : *name);
    // Two entries leading to the same target are noted, not refused; both stay in the list and in
    // listed_count.
    if (!seen.insert(target).second) ctx.duplicate_listing_names.push_back(std::string(path_file_name(target)));
    out.push_back({*id, target, size});
  }
  return out;
}

}  // namespace

void step_intake(BatchContext& ctx) {
  ctx.audit_logger->record_timestamp("download_start", "2. Início do Download / Ingestão de Pacotes Criptografados",
                                     "Modo: " + ctx.mode);
  // Defaults are set before the mode is looked at, so a local batch, which asks no server, also
  // has a client name.
  ctx.session_client_name = std::string(vault::DEFAULT_CLIENT_NAME);
  ctx.session_client_email.clear();
  if (!ctx.cloud) {
    ctx.bridge->log("📁 [1/6] Modo Laboratório Local ativo. Lendo arquivos em 01_incoming_enc...");
    return;
  }
  ctx.bridge->log("🌐 [1/6] Consultando Quorvane API (/lab/list-incoming)...");
  JsonValue payload = JsonValue::object();
  payload["token"] = ctx.token;
  const JsonValue listing = _worker_post_json(ctx.conn, LISTING_ENDPOINT, payload, true);
  const std::vector<ListedPackage> packages = check_listing(ctx, listing);
  ctx.listed_count = packages.size();
  ctx.bridge->log(fmt::format("📥 Baixando {} pacote(s) criptografados de '{}'...", packages.size(),
                              ctx.session_client_name),
                  "green");
  const std::size_t total = packages.size();
  for (std::size_t idx_r = 1; idx_r <= total; ++idx_r) {
    ctx.check_cancel();
    const ListedPackage& rf = packages[idx_r - 1];
    // Checked before every download instead of once for the list, because the folders on the way
    // can change while earlier packages are fetched.
    refuse_links_between(ctx.inc_enc_dir, rf.target, REMOTE_NAME_OUTSIDE_MESSAGE);
    struct stat st{};
    // A regular file of exactly the listed size counts as fetched, judged by size alone. An
    // unknown size of 0 cannot match, so the package is downloaded.
    if (rf.expected_size > 0 && lstat_path(rf.target, st) && S_ISREG(st.st_mode) &&
        static_cast<long long>(st.st_size) == rf.expected_size) {
      continue;
    }
    _worker_download_file(ctx.conn, ctx.token, rf.id, rf.target, rf.expected_size);
    // Intake fills the bar from 5 to 25, updated at every tenth package and the last. Of 40
    // packages, the tenth gives 5 + 10/40 * 20 = 10 and the fortieth gives 25.
    if (idx_r % 10 == 0 || idx_r == total) {
      const int prog_dl =
          5 + static_cast<int>(std::trunc(static_cast<double>(idx_r) / static_cast<double>(total) * 20.0));
      ctx.bridge->set_progress(prog_dl);
    }
  }
}

// ---- the batch password ----

void step_batch_password(BatchContext& ctx) {
  ctx.envelope_p = join_path(ctx.inc_enc_dir, vault::KEY_ENVELOPE_FILE_NAME);
  // A typed password takes precedence, and the envelope is then not opened.
  if (ctx.pwd.empty() && is_regular_file(ctx.envelope_p)) {
    if (ctx.priv_pem.empty() || !is_file_following(ctx.priv_pem)) throw BatchError(ENVELOPE_WITHOUT_KEY_MESSAGE);
    // The view refers to ctx.priv_pem_pwd without copying it, so that string must stay unchanged
    // during the call. No value means that no passphrase is known for the key.
    std::optional<std::string_view> pass;
    if (ctx.priv_pem_pwd) pass = *ctx.priv_pem_pwd;
    ctx.pwd = vault::decrypt_key_envelope_rsa(ctx.envelope_p, ctx.priv_pem, pass);
    ctx.bridge->log("🔐 Chave de sessão destravada automaticamente em memória via Envelope RSA-2048!", "green");
  }
  // Covers a missing envelope as well as one that yielded an empty password, so later stages can
  // rely on ctx.pwd being filled.
  if (ctx.pwd.empty()) throw BatchError(NO_BATCH_PASSWORD_MESSAGE);
}

// ---- the path map ----

void step_path_map(BatchContext& ctx) {
  ctx.audit_logger->record_timestamp("decrypt_start", "4. Início da Descriptografia em Staging Oculto",
                                     "AES-256-GCM 250k PBKDF2");
  ctx.bridge->log("🔓 [2/6] Descriptografando pacotes em staging oculto...");
  // Batches without a map file are normal: the map stays empty. When there is one, it is read with
  // ctx.pwd, so step_batch_password has to run first.
  ctx.incoming_path_map = PathMap();
  const std::string map_enc_path = join_path(ctx.inc_enc_dir, BRIDGE_PATH_MAP_ENC_NAME);
  if (is_regular_file(map_enc_path)) {
    const std::string map_tmp_plain = join_path(ctx.session_staging, BRIDGE_PATH_MAP_NAME);
    ctx.incoming_path_map = read_path_map(map_enc_path, map_tmp_plain, ctx.pwd);
  }
}

// ---- the processing of the batch ----

void step_processing(BatchContext& ctx) {
  // process_batch replaces the whole sequence below, while organise further down replaces only
  // that one step.
  if (ctx.options.process_batch) {
    ctx.options.process_batch(ctx);
    return;
  }
  step_decrypt(ctx);
  step_gates(ctx);
  if (ctx.options.organise) {
    ctx.options.organise(ctx);
  } else {
    step_organise(ctx);
  }
  // A throw from any step skips all that follow, so the purge and the completion are reached only
  // after the delivery has returned.
  step_reencrypt(ctx);
  step_deliver(ctx);
  step_sanitise(ctx);
  step_purge_and_notify(ctx);
  step_complete(ctx);
}

// ---- the failure path ----

void failure_path(BatchContext& ctx, const std::string& message) {
  // Stored first because write_incomplete_record takes the error text from the context.
  ctx.batch_err = message;
  MainWindowPort& main = *ctx.main;
  // The cancel asks the organiser to stop. The pause event is set too, since its set state means
  // "run": a paused worker has to wake up to notice the cancel.
  if (platform::Event* e = main.cancel_event()) e->set();
  if (platform::Event* e = main.pause_event()) e->set();
  bool alive = main.worker_alive();
  // wait_worker gives true when the thread has ended, hence the negation. Only then are the
  // folders shredded, as a live worker could write new plain files behind the shredder.
  if (alive) alive = !main.wait_worker(ctx.options.timings.main_worker_wait);
  std::vector<std::string> shred_errors;
  bool shredded = false;
  if (!alive) {
    shred_errors = shred_plain_folders(ctx);
    shredded = shred_errors.empty();
  } else {
    ctx.bridge->log(THREAD_STILL_ALIVE_LINE, "yellow");
  }
  ctx.bridge->log(BATCH_ERROR_LINE_PREFIX + message, "red");
  std::string shown = message;
  for (const std::string& e : shred_errors) shown += "\n\nFalha ao destruir o staging em texto claro (" + e + ")";
  // Shown before the wait below, which has no time limit, so the operator learns of the failure at
  // once.
  ctx.bridge->show_err(shown);
  if (alive) {
    // The main window's worker may still read or write the staging: the plain folders go only
    // once it has ended, and the main window is handed back only then. The program's close ends
    // the wait (its threads are stopped and joined), leaving the staging as it is.
    while (!ctx.cancelled_by_close && main.worker_alive()) main.wait_worker(ctx.options.timings.main_worker_poll);
    // Asked again because the loop also ends when the program closes; the folders are then kept
    // and recorded as such. Errors of this second attempt go to the log, since the box has already
    // been shown.
    if (!main.worker_alive()) {
      shred_errors = shred_plain_folders(ctx);
      shredded = shred_errors.empty();
      if (shredded) ctx.bridge->log("🧹 Staging em texto claro destruído após o término da thread ativa.", "yellow");
    }
  }
  record_fates(ctx, shredded);
  // A record that cannot be written is only a warning, so it does not cover the batch's own error.
  try {
    write_incomplete_record(ctx);
  } catch (const std::exception& e) {
    get_app_logger()->warn("Incomplete lab session record not written: {}", e.what());
  }
}

void hand_back(BatchContext& ctx) {
  ctx.bridge->is_running() = false;
  MainWindowPort& main = *ctx.main;
  // Without this flag, an empty saved_checkpoint could mean either "there was none" or "it could
  // not be read"; in the second case a checkpoint that belongs to the operator would be deleted.
  if (ctx.checkpoint_known) {
    try {
      // Puts back the state from before the batch: the saved bytes if there was a checkpoint,
      // otherwise none, which removes one that the organiser runs may have left.
      if (ctx.saved_checkpoint) {
        main.write_checkpoint(*ctx.saved_checkpoint);
      } else {
        main.clear_incomplete_session();
      }
    } catch (const std::exception& e) {
      get_app_logger()->debug("Incomplete session cleanup fallback: {}", e.what());
    }
  }
  bool posted = false;
  try {
    // The posted call may run after the context is gone, so it holds its own reference to the main
    // window's port.
    std::shared_ptr<MainWindowPort> keep = ctx.main;
    posted = main.post([keep] { keep->restore_main_app_state(); });
  } catch (const std::exception&) {
    posted = false;
  }
  // When the interface thread cannot be reached, at least the processing flag is cleared directly
  // from this thread.
  if (!posted) main.set_is_processing(false);
  // Wiped here because the secrets are needed up to the last stage and every outcome passes
  // through this function.
  crypto::cleanse(ctx.pwd);
  crypto::cleanse(ctx.form.password);
  if (ctx.priv_pem_pwd) crypto::cleanse(*ctx.priv_pem_pwd);
  // Comes last, so another batch cannot start while the checkpoint and the main window are still
  // being restored.
  main.release_batch();
}

void _run_bridge_worker(BatchContext& ctx) {
  try {
    // Read before any stage runs, because the organiser may replace the checkpoint. A failed read
    // does not stop the batch; it only leaves checkpoint_known false.
    ctx.saved_checkpoint = ctx.main->read_checkpoint();
    ctx.checkpoint_known = true;
  } catch (const std::exception& e) {
    get_app_logger()->warn("Lab batch: the incomplete-session checkpoint could not be read; it is left alone: {}",
                              e.what());
  }
  // Separates the two kinds of failure: an error in set-up is only reported, while later ones go
  // through failure_path with its shredding and its record.
  bool set_up = false;
  try {
    step_setup(ctx);
    set_up = true;
  } catch (...) {
    // Nothing exists on the disk yet; the error is reported like any other and the hand-back
    // still makes the window idle.
    const std::string msg = error_text(std::current_exception());
    ctx.batch_err = msg;
    ctx.bridge->log(BATCH_ERROR_LINE_PREFIX + msg, "red");
    ctx.bridge->show_err(msg);
  }
  if (set_up) {
    try {
      step_hidden_staging(ctx);
      step_intake(ctx);
      step_batch_password(ctx);
      step_path_map(ctx);
      step_processing(ctx);
    } catch (...) {
      const std::string msg = error_text(std::current_exception());
      // The clean-up can fail as well; the box then shows both messages, with the original error
      // first.
      try {
        failure_path(ctx, msg);
      } catch (...) {
        const std::string second = error_text(std::current_exception());
        ctx.bridge->log(BATCH_ERROR_LINE_PREFIX + second, "red");
        ctx.bridge->show_err(msg + "\n\n" + second);
      }
    }
  }
  try {
    hand_back(ctx);
  } catch (...) {
    // The minimum that makes the application usable again if hand_back throws: without the
    // release, no further batch could be claimed in this process.
    ctx.bridge->is_running() = false;
    ctx.main->set_is_processing(false);
    ctx.main->release_batch();
    get_app_logger()->error("Lab batch hand-back failed: {}", error_text(std::current_exception()));
  }
}

}  // namespace kestrix::vault_bridge
