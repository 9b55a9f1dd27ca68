/*
 * Runs the main window's organiser once per entry of a plan built from the batch's include flags,
 * then turns the output folder into audit records. step_organise drives it: for each entry,
 * run_organiser_profile posts a launch to the interface thread and blocks the batch thread until
 * the run signals, so the runs follow one another. The two threads meet in a Handoff held by
 * shared_ptr, because a callback may come after the waiting function has thrown. After the runs,
 * the order is fixed: worker ended, catalogs removed, output listed, files classified and hashed.
 */
#include "kestrix/vault_bridge/batch_pipeline/batch_organiser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_delivery.hpp"

namespace kestrix::vault_bridge {

namespace {

// The hand-off of one run between the batch thread and the interface thread.
struct Handoff {
  // Held by the interface thread while it tests abandoned and launches, and by the batch thread
  // while it sets abandoned, so the flag cannot change in the middle of a launch.
  std::mutex mu;
  platform::Event start_ev;
  platform::Event done_ev;
  bool abandoned = false;
  // launch and err are written before start_ev is set and read after it has been seen set, which
  // is why the batch thread reads them without the lock.
  OrganiserLaunch launch;
  std::exception_ptr err;
};

// The length test comes first because the unsigned subtraction would wrap for a name shorter than
// the suffix: "db" against ".db" stops there and gives false.
bool ends_with(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(win_extended_path(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Photos and videos share one "photos" entry, and the document pass is tied to that entry alone.
// Videos, music and documents switched on give photos with run_p2 true, then music with run_p2
// false.
std::vector<RunPlanEntry> build_run_plan(const BatchContext& ctx) {
  std::vector<RunPlanEntry> plan;
  if (ctx.include_photos || ctx.include_videos) {
    plan.push_back({"photos", ctx.photo_struct_idx, ctx.include_docs, ctx.include_similarity});
  }
  if (ctx.include_movies) plan.push_back({"movies", ctx.movie_struct_idx, false, ctx.include_similarity});
  if (ctx.include_music) plan.push_back({"music", ctx.audio_struct_idx, false, ctx.include_similarity});
  // With no include flag set the plan falls back to one photos entry, so callers can rely on a
  // plan that is not empty.
  if (plan.empty()) plan.push_back({"photos", ctx.photo_struct_idx, ctx.include_docs, ctx.include_similarity});
  return plan;
}

// The photo and video flags are forced to false outside the "photos" profile, so a movies or music
// run does not pick them up from the contract settings.
OrganiserRun organiser_run_for(const BatchContext& ctx, const RunPlanEntry& entry) {
  OrganiserRun run;
  run.profile = entry.prof_name;
  run.struct_idx = entry.s_idx;
  run.run_p2 = entry.run_p2;
  run.run_p3 = entry.run_p3;
  const bool photos = entry.prof_name == "photos";
  run.include_photos = photos && ctx.include_photos;
  run.include_videos = photos && ctx.include_videos;
  run.source_dir = ctx.dec_plain_dir;
  run.dst_root = ctx.org_out_dir;
  run.coll_suffix = photos ? "media" : (entry.prof_name == "movies" ? "cinema" : "audio");
  return run;
}

// Plain case-sensitive substring tests over the whole relative path, file name included; the first
// match wins, so the order of the tests matters. "Similar/Documents/a.pdf" is filed as a document
// because "Document" is tested before "Similar". "Duplicat" covers both "Duplicates" and
// "Duplicatas".
std::pair<std::string, std::string> classify_organised(const std::string& rel_dst) {
  auto has = [&](std::initializer_list<const char*> words) {
    for (const char* w : words) {
      if (rel_dst.find(w) != std::string::npos) return true;
    }
    return false;
  };
  if (has({"Document"})) return {"Documentos Pessoais", "SEPARADO_DOCUMENTO"};
  if (has({"Messengers"})) return {"Mensageiros (WhatsApp/Telegram)", "ISOLADO_MENSAGEIRO"};
  if (has({"Higiene", "Hygiene"})) return {"Higiene Digital", "ISOLADO_HIGIENE"};
  if (has({"LowRes", "Low_Resolution"})) return {"Baixa Resolução", "FLAGGED_BAIXA_RES"};
  if (has({"Similar", "Duplicat"})) return {"Duplicatas / Similares", "ISOLADO_DUPLICATA"};
  return {"Acervo Principal", "ORGANIZADO_CRONOLOGICO"};
}

void run_organiser_profile(BatchContext& ctx, const RunPlanEntry& entry) {
  const std::string& p = entry.prof_name;
  ctx.check_cancel();
  ctx.bridge->log(fmt::format("▶ Executando perfil '{}' (estrutura={}, docs={})...", p, entry.s_idx,
                              python_bool_text(entry.run_p2)));
  auto h = std::make_shared<Handoff>();
  const OrganiserRun run = organiser_run_for(ctx, entry);
  std::shared_ptr<MainWindowPort> main = ctx.main;
  // Text for a post that returns false; a post that throws replaces it with its own message, and
  // both end in the same BatchError.
  std::string refusal = "a interface não aceitou a tarefa";
  bool posted = false;
  try {
    // Everything is captured by value, since the task may run after this function has left by a
    // timeout.
    posted = main->post([h, main, run] {
      {
        std::lock_guard<std::mutex> lock(h->mu);
        if (!h->abandoned) {
          try {
            h->launch = main->launch_organiser(run, [h] { h->done_ev.set(); });
          } catch (...) {
            // An exception must not escape into the interface thread's loop, so it is carried
            // across and rethrown on the batch thread.
            h->err = std::current_exception();
          }
        }
      }
      // Set after a launch, a failed launch and a skipped one alike, so a failure reaches the
      // batch thread at once instead of as a timeout.
      h->start_ev.set();
    });
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  if (!posted) throw BatchError(fmt::format("Interface principal indisponível ao iniciar perfil '{}': {}", p, refusal));
  if (!h->start_ev.wait_for(ctx.options.timings.launch_start_wait)) {
    // A launch in progress holds this mutex, so the lock waits for it; the event is then looked at
    // again, because the start may have come just after the wait expired.
    std::lock_guard<std::mutex> lock(h->mu);
    if (!h->start_ev.is_set()) {
      h->abandoned = true;
      throw BatchTimeout(fmt::format("Tempo limite ao iniciar perfil '{}' na interface principal.", p));
    }
  }
  if (h->err) std::rethrow_exception(h->err);
  // The steady clock keeps the limit unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(ctx.options.timings.run_done_wait);
  while (!h->done_ev.is_set()) {
    ctx.check_cancel();
    if (std::chrono::steady_clock::now() > deadline) {
      throw BatchTimeout(fmt::format("Tempo limite excedido no perfil '{}'.", p));
    }
    // The done callback comes only from a phase that ended normally, so an ended worker without it
    // means a failed run. The grace wait covers a signal that arrives just as the thread ends.
    // Without any worker thread the loop goes on until the deadline.
    if (main->has_worker() && !main->worker_alive() && !h->done_ev.is_set()) {
      if (h->done_ev.wait_for(ctx.options.timings.run_done_grace)) break;
      throw BatchError(fmt::format("Motor Kestrix falhou ou foi interrompido no perfil '{}'.", p));
    }
    h->done_ev.wait_for(ctx.options.timings.run_done_poll);
  }
  // The document pass is secondary: its errors become a yellow warning and the batch goes on with
  // the organised photos. When the collection folder is missing, the pass works on the whole
  // output root.
  if (entry.run_p2 && p == "photos") {
    try {
      const std::string suffix = h->launch.coll_suffix.empty() ? std::string("media") : h->launch.coll_suffix;
      std::string coll_dir = join_path(ctx.org_out_dir, "Kestrix " + suffix);
      if (!is_dir(coll_dir)) coll_dir = ctx.org_out_dir;
      if (!h->launch.run_documents) throw BatchError("passe de documentos indisponível");
      h->launch.run_documents(coll_dir, ctx.org_out_dir);
    } catch (const std::exception& e) {
      ctx.bridge->log(std::string("⚠️ Aviso Fase 2 Documentos: ") + e.what(), "yellow");
    }
  }
}

// Goes through the whole tree before it throws, so that one message names every failure met.
void remove_catalog_files(BatchContext& ctx) {
  std::vector<std::string> errors;
  const std::string top = win_extended_path(ctx.org_out_dir);
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      if (!(ends_with(e.name, ".db") || ends_with(e.name, ".db-wal") || ends_with(e.name, ".db-shm"))) continue;
      const std::string db_p = folder.path() + "/" + e.name;
      if (const int err = file_system_ops().unlink(db_p)) errors.push_back(e.name + ": " + std::strerror(err));
      // Looks again after the unlink, since success there does not prove that the name is gone. A
      // file that could not be unlinked is therefore reported twice, once with the system error
      // and once as still present.
      struct stat st{};
      if (file_system_ops().lstat(db_p, &st) == 0) errors.push_back(e.name + ": arquivo residual ainda presente");
    }
    return platform::WalkAction::proceed;
  };
  // A folder that cannot be read counts as a failure, because it might hold a catalog.
  visitor.on_error = [&](const std::string& path, std::error_code ec) { errors.push_back(path + ": " + ec.message()); };
  platform::walk_directory(top, visitor);
  if (!errors.empty()) {
    std::string detail;
    for (std::size_t i = 0; i < errors.size(); ++i) detail += (i ? "; " : "") + errors[i];
    ctx.bridge->log("❌ Falha ao remover catálogo SQLite interno do pacote de entrega: " + detail, "red");
    throw BatchError("Falha ao remover catálogo SQLite interno antes da entrega: " + detail);
  }
}

void step_organise(BatchContext& ctx) {
  ctx.audit_logger->record_timestamp("engine_start", "6. Disparo do Motor Kestrix v6.0.2 (Modo Cego Automatizado)",
                                     fmt::format("LayoutIdx={}", ctx.photo_struct_idx));
  ctx.bridge->log("⚡ [3/6] Executando Motor Kestrix v6.0.2 de acordo com a configuração do cliente...", "green");
  ctx.bridge->set_progress(35);
  for (const RunPlanEntry& entry : build_run_plan(ctx)) run_organiser_profile(ctx, entry);
  // The organiser's thread may still hold its catalog open for a moment after its done signal:
  // a file removed under an open connection can come back.
  if (ctx.main->worker_alive() && !ctx.main->wait_worker(ctx.options.timings.main_worker_wait)) {
    throw BatchError("O motor Kestrix ainda está em execução; o catálogo interno não pode ser removido com segurança.");
  }
  // Must come before the output is listed, or the catalogs would receive audit records as if they
  // were client files.
  remove_catalog_files(ctx);
  ctx.bridge->log("✔ [3/6] Organização concluída pelo motor!", "green");
  ctx.bridge->set_progress(62);
  collect_org_files(ctx);
  for (const std::string& fp : ctx.org_files) {
    // Expects each listed path to start with org_out_dir; the extra 1 drops the separator. With
    // the root "/s/out", "/s/out/a/b.jpg" becomes "a/b.jpg".
    std::string rel_dst = fp.substr(ctx.org_out_dir.size() + 1);
    for (char& c : rel_dst) {
      if (c == '\\') c = '/';
    }
    const auto [category, action] = classify_organised(rel_dst);
    struct stat st{};
    if (::stat(win_extended_path(fp).c_str(), &st) != 0) throw OSError(errno, fmt::format("stat '{}'", rel_dst));
    std::string f_hash;
    // A digest already held under the same relative path is reused; otherwise the file is read and
    // hashed below. An empty digest after both stops the batch, so no record is written without
    // one.
    for (const auto& [rel, meta] : ctx.plain_meta_map) {
      if (rel == rel_dst && !meta.sha256.empty()) f_hash = meta.sha256;
    }
    if (f_hash.empty()) f_hash = calc_sha256(fp);
    if (f_hash.empty()) throw BatchError(fmt::format("Falha ao calcular SHA-256 forense de '{}'.", rel_dst));
    const std::string leaf(path_file_name(rel_dst));
    ctx.audit_logger->add_file_record(leaf, static_cast<std::int64_t>(st.st_size), f_hash, action, rel_dst, category);
  }
  if (ctx.org_files.empty()) throw BatchError(NO_ORGANISED_FILES_MESSAGE);
  ctx.audit_logger->record_timestamp("engine_end", "7. Término do Processamento do Motor",
                                     fmt::format("{} arquivos ({:.2f} GB)", ctx.org_files.size(), ctx.total_gb_est));
}

}  // namespace kestrix::vault_bridge
