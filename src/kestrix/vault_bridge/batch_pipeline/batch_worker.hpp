#pragma once
// The batch worker `_run_bridge_worker` and its steps up to the start of decryption, the failure
// path and the hand-back. The set-up runs first; the steps from the staging folders to the
// sanitisation run in one guarded block; any error there goes through the failure path; the
// hand-back runs after every batch, also when the set-up failed, so every batch ends with the
// window idle, the error shown and the main window given back. Nothing escapes the worker thread.

#include <exception>
#include <string>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* BATCH_ERROR_LINE_PREFIX = "❌ [ERRO NO LOTE] ";
inline constexpr const char* BATCH_ERROR_TITLE = "Erro no Lote";
inline constexpr const char* THREAD_STILL_ALIVE_LINE =
    "⚠️ Thread ativa ainda encerrando; staging mantido para evitar conflito de I/O.";
inline constexpr const char* NO_REMOTE_FILES_MESSAGE =
    "Nenhum arquivo encontrado em 01_Enviado_Cliente no Google Drive para este Token.";
inline constexpr const char* ENVELOPE_WITHOUT_KEY_MESSAGE =
    "Envelope RSA encontrado, mas lab_vault_private.pem não foi localizado no lab_config.json.";
inline constexpr const char* NO_BATCH_PASSWORD_MESSAGE =
    "Senha do lote não informada e 00_KESTRIX_KEY_ENVELOPE.bin não encontrado.";
inline constexpr const char* PROCESSING_UNAVAILABLE_MESSAGE = ORGANISER_UNAVAILABLE_MESSAGE;

inline constexpr const char* INCOMING_DIR_NAME = "01_incoming_enc";
inline constexpr const char* DECRYPTED_DIR_NAME = "02_decrypted_plain";
inline constexpr const char* ORGANIZED_DIR_NAME = "03_organized_output";
inline constexpr const char* DELIVERY_DIR_NAME = "04_delivery_enc";

// The worker's body: every step, from the set-up to the failure path. Never throws.
void _run_bridge_worker(BatchContext& ctx);

// The steps, each on its own for tests.
void step_setup(BatchContext& ctx);
void step_hidden_staging(BatchContext& ctx);
void step_intake(BatchContext& ctx);
void step_batch_password(BatchContext& ctx);
void step_path_map(BatchContext& ctx);
// The options' own processing when one is set; otherwise decryption and contract with the gates,
// the organiser runs, re-encryption, delivery and sanitisation.
void step_processing(BatchContext& ctx);
// The failure path for the error `message`, then (always) the hand-back.
void failure_path(BatchContext& ctx, const std::string& message);
void hand_back(BatchContext& ctx);

// The text of a caught error for the operator.
std::string error_text(const std::exception_ptr& error);

// The reference code of a session: the first 24 characters of the token, or the session id when
// the token has 24 characters or fewer (a short token would be stored whole).
std::string default_reference(const std::string& token, const std::string& session_id);
// The token's share in the first milestone's detail: "Token: " + at most 12 characters (at most
// half of a token of 24 characters or fewer) + "...".
std::string token_detail(const std::string& token);

}  // namespace kestrix::vault_bridge
