#pragma once
// The decryption and the gates of a lab batch: the packages decrypted into 02_decrypted_plain under their
// client-side names (with size and SHA-256 of every plain file), the all-or-nothing rule, the
// client contract read into the organiser's settings, then the three gates before the organiser:
// the safety gate, the antivirus scan and the operator's manual pause.

#include <string>
#include <string_view>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* CONTRACT_FILE_NAME = "00_KESTRIX_PROPOSAL_CONFIG.json";
inline constexpr std::size_t CONTRACT_MAX_BYTES = 1048576;
inline constexpr const char* NOTHING_DECRYPTED_MESSAGE =
    "Nenhum arquivo pôde ser descriptografado. Verifique o Token/Envelope RSA ou a senha.";
inline constexpr const char* AV_PAUSE_STOPPED_MESSAGE =
    "Processamento interrompido pelo especialista na pausa de antivírus.";
inline constexpr const char* AV_PAUSE_TITLE = "Pausa para Varredura Manual";

// A contract value that fails its conversion; what() names the problem.
class ContractError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// The partial-failure text for `done` of `total` packages.
std::string partial_decrypt_message(std::size_t done, std::size_t total);

// The photo layout index the layout words give: a text by substrings, an array by whole
// elements, an object by its keys. Throws ContractError for a number, true, false or null.
int layout_words_index(const JsonValue& layout);

// Reads the contract document into ctx's settings in the table's order; stops at the first
// field that fails (the earlier ones keep their values) by throwing ContractError.
void apply_contract(BatchContext& ctx, const JsonValue& doc);

void step_decrypt(BatchContext& ctx);    // 6
void step_gates(BatchContext& ctx);      // 7
// The questions's text of the manual pause for the decrypted folder `dec_plain_dir`.
std::string av_pause_text(const std::string& dec_plain_dir);

}  // namespace kestrix::vault_bridge
