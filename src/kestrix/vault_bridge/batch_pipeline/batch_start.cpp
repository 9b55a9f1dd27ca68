/*
 * Takes the operator from the Start button to a running batch thread, passing a row of gates on
 * the interface thread: no other batch, a complete form, an unlocked key, a confirmation. A return
 * before try_claim_batch leaves nothing to undo. After the claim, the flags and the window's look
 * are set, a BatchContext is filled and shared with the thread, and the worker owns the release of
 * the claim. If the thread cannot start, the claim is released here.
 */
#include "kestrix/vault_bridge/batch_pipeline/batch_start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/crypto/private_keys.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/vault/key_envelope.hpp"

namespace kestrix::vault_bridge {

namespace {

// Follows links, so a key reached through one is accepted; an empty or unreachable path is simply
// false.
bool names_regular_file(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  return ::stat(win_extended_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At most `limit` bytes of the file (the first ones).
std::string read_head(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging if the path names a FIFO without a writer.
  platform::UniqueFd fd(::open(win_extended_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) throw OSError(errno, "open '" + path + "'");
  std::string out(limit, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated until the limit or the end of the
  // file. A 40-byte file with a limit of 128 leaves got at 40, and the resize drops the padding.
  while (got < limit) {
    const ssize_t n = ::read(fd.get(), out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "read '" + path + "'");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Missing, null and falsy values all become "", so callers test for emptiness alone; other values
// that are not strings are converted to text.
std::string config_text(const JsonValue& cfg, const char* key) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return json_truthy(*it) ? python_text_of(*it) : std::string();
}

}  // namespace

// Encrypted PKCS#8 PEM says so in its BEGIN line, the traditional PEM form in a Proc-Type header,
// hence the two markers.
bool key_head_is_encrypted(std::string_view head) {
  head = head.substr(0, KEY_MARKER_WINDOW);
  return head.find("ENCRYPTED PRIVATE KEY") != std::string_view::npos ||
         head.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

std::string configured_key_path(const JsonValue& lab_cfg) { return config_text(lab_cfg, "lab_private_key_path"); }

std::optional<std::string> lab_key_passphrase(const LabBatchOptions& options, const std::optional<std::string>& remembered,
                                              const JsonValue& lab_cfg) {
  std::string env;
  // An injected getenv replaces the process environment entirely: a variable it does not know is
  // not looked up in the real one.
  if (options.getenv) {
    env = options.getenv(LAB_KEY_PASSPHRASE_ENV).value_or("");
  } else if (const char* v = std::getenv(LAB_KEY_PASSPHRASE_ENV)) {
    env = v;
  }
  if (!env.empty()) return env;
  if (remembered && !remembered->empty()) return remembered;
  std::string cfg = config_text(lab_cfg, "lab_private_key_passphrase");
  if (!cfg.empty()) return cfg;
  return std::nullopt;
}

void _start_batch(BridgeStartPort& ui, const std::shared_ptr<MainWindowPort>& main, const LabBatchOptions& options,
                  const std::string& theme_warning) {
  const std::string lang = ui.lang();
  const JsonValue& cfg = ui.lab_cfg();
  // A batch of another lab window runs: both would share the main window's organiser and events.
  if (main->batch_claimed()) {
    ui.show_warning(t_drawn(lang, "msg_warning"), t_drawn(lang, "confirm_abort"));
    return;
  }
  // The form.
  BatchForm form = ui.form();
  const std::string token(unicode_strip(form.token));
  std::string pwd(unicode_strip(form.password));
  const std::string staging(unicode_strip(form.staging));
  const std::string key_path = configured_key_path(cfg);
  const bool key_file = names_regular_file(key_path);
  // A password under 6 characters is accepted only with a key file, since the batch password can
  // then come from the key envelope.
  if (token.empty() || staging.empty() || (char_count(pwd) < 6 && !key_file)) {
    crypto::cleanse(pwd);
    ui.show_warning(t_drawn(lang, "msg_warning"), FORM_INCOMPLETE_MESSAGE);
    return;
  }
  // Only this trimmed copy is wiped; form.password still has to reach the worker.
  crypto::cleanse(pwd);
  // The key's passphrase, when the key file is protected by one.
  if (key_file) {
    try {
      if (key_head_is_encrypted(read_head(key_path, KEY_MARKER_WINDOW)) &&
          !lab_key_passphrase(options, ui.runtime_lab_key_passphrase(), cfg)) {
        std::optional<std::string> answer = ui.ask_masked(KEY_PROMPT_TITLE, KEY_PROMPT_TEXT);
        // A cancelled or empty prompt ends the start quietly, with nothing claimed.
        if (!answer || answer->empty()) return;
        // Read within a key file's own cap: a larger file is refused before it is held.
        std::string pem;
        try {
          pem = read_file_bytes(key_path, vault::MAX_PRIVATE_KEY_FILE_BYTES);
        } catch (const OSError& e) {
          if (e.error_number() == EFBIG) throw CryptoError("private key file too large");
          throw;
        }
        const crypto::SecretBytes secret(answer->data(), answer->size());
        // The loaded key is discarded: the call serves to try the passphrase, and a throw here
        // skips the line that remembers it.
        crypto::load_private_key_pem(pem, &secret);
        crypto::cleanse(pem);
        ui.set_runtime_lab_key_passphrase(*answer);
        crypto::cleanse(*answer);
      }
    } catch (const std::exception& e) {
      ui.show_error(t_drawn(lang, "msg_warning"), std::string(KEY_UNLOCK_FAILED_PREFIX) + "\n" + e.what());
      return;
    }
  }
  // The confirmation.
  if (!ui.ask_yes_no(t_drawn(lang, "msg_info"), t_drawn(lang, "vb_confirm_start"))) return;
  // The earlier batch_claimed test only gives a quick answer; another window may have claimed
  // while the boxes were open, so this claim decides.
  if (!main->try_claim_batch()) {
    ui.show_warning(t_drawn(lang, "msg_warning"), t_drawn(lang, "confirm_abort"));
    return;
  }
  // The running state.
  std::shared_ptr<BridgeWorkerPort> bridge = ui.worker_port();
  // Both flags are set before the thread exists; a cancel left from an earlier batch would
  // otherwise stop this one.
  bridge->is_running() = true;
  bridge->cancel_requested() = false;
  ui.enter_running_state(START_PROGRESS);
  bridge->update_status(RUNNING_STATUS_TEXT, theme_warning);
  // The worker, with the form as it stands now.
  auto ctx = std::make_shared<BatchContext>();
  ctx->bridge = bridge;
  ctx->main = main;
  ctx->options = options;
  ctx->lab_cfg = cfg;
  ctx->form = std::move(form);
  // The boxes may have been open for a while, so the scan options are taken again from their
  // mirrors.
  ctx->form.av_scan = bridge->av_scan();
  ctx->form.av_pause = bridge->av_pause();
  ctx->priv_pem = key_path;
  ctx->priv_pem_pwd = lab_key_passphrase(options, ui.runtime_lab_key_passphrase(), cfg);
  // The body owns the context for the whole run. The stop callback holds it weakly, so it does not
  // keep the context and its passphrase alive after the worker has ended.
  const bool started = main->start_batch_thread([ctx] { _run_bridge_worker(*ctx); },
                                                [weak = std::weak_ptr<BatchContext>(ctx)] {
                                                  if (auto c = weak.lock()) {
                                                    c->cancelled_by_close = true;
                                                    if (c->bridge) c->bridge->cancel_requested() = true;
                                                  }
                                                });
  if (!started) {
    // The application is closing: no batch begins.
    bridge->is_running() = false;
    main->release_batch();
    bridge->show_err(LAB_CANCELLED_MESSAGE);
  }
}

}  // namespace kestrix::vault_bridge
