#pragma once
// The Start button of the lab bridge window (`_start_batch`), on the interface thread: the form
// check, the lab key's passphrase (from the environment, the window's memory or the lab
// configuration, else a masked prompt tried on the key at once), the confirmation, the running
// state and the batch worker as a registered thread of the application, with the form handed
// over as one snapshot.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* LAB_KEY_PASSPHRASE_ENV = "KESTRIX_LAB_KEY_PASSPHRASE";
inline constexpr const char* FORM_INCOMPLETE_MESSAGE =
    "Informe o Token do cliente e a pasta de staging no SSD (a senha só é obrigatória se o lote não possuir "
    "Envelope RSA).";
inline constexpr const char* KEY_PROMPT_TITLE = "Chave Privada Quorvane";
inline constexpr const char* KEY_PROMPT_TEXT =
    "Digite a passphrase da chave lab_vault_private.pem (apenas em memória nesta sessão):";
inline constexpr const char* KEY_UNLOCK_FAILED_PREFIX = "Não foi possível destravar lab_vault_private.pem:";
inline constexpr const char* RUNNING_STATUS_TEXT = "Running Automated Pipeline...";
inline constexpr std::size_t KEY_MARKER_WINDOW = 128;
inline constexpr int START_PROGRESS = 5;

// True when the first 128 bytes of a key file hold "ENCRYPTED PRIVATE KEY" or
// "Proc-Type: 4,ENCRYPTED".
bool key_head_is_encrypted(std::string_view head);

// The lab key file configured (`lab_private_key_path` as text; "" when missing, null or empty).
std::string configured_key_path(const JsonValue& lab_cfg);
// The first non-empty of: the environment variable, the window's remembered passphrase, the
// configuration's `lab_private_key_passphrase`; nullopt when none is.
std::optional<std::string> lab_key_passphrase(const LabBatchOptions& options, const std::optional<std::string>& remembered,
                                              const JsonValue& lab_cfg);

// The start action. `theme_warning` is the palette's warning colour for the status pill.
void _start_batch(BridgeStartPort& ui, const std::shared_ptr<MainWindowPort>& main, const LabBatchOptions& options,
                  const std::string& theme_warning);

}  // namespace kestrix::vault_bridge
