#pragma once
// The delivery of a lab batch: the organised files re-encrypted into flat numbered packages with
// the delivery path map and the affidavit copy, the delivery (upload in cloud mode, hand-over of
// 04_delivery_enc in local mode), the shredding, the purge of the client's inbox and the
// notification, and the completion.
//
// The purge deletes the client's originals for good, so it runs only when the delivery is known
// to hold every client file: no duplicate listing name, no colliding output name, and the SHA-256
// of every decrypted client file (control files aside) among the delivered files'. Otherwise the
// inbox stays, with a warning; the delivery and the notification stand. The closing lines say the
// staging is gone only once it is.

#include <string>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* AFFIDAVIT_PACKAGE_NAME = "00_KESTRIX_LAUDO_AUDITORIA_FORENSE.log.enc";
// The maker's vault and curator pages (their host is not chosen yet: the reserved domain keeps
// a link from reaching anyone).
inline constexpr const char* VAULT_PAGE_URL = "https://vault.kestrix.invalid/vault.html";
inline constexpr const char* CURATOR_PAGE_URL = "https://vault.kestrix.invalid/curator.html";

// The organised files under 03_organized_output, in walk order, and their total size.
void collect_org_files(BatchContext& ctx);

// The number of decrypted client files (control files aside) whose SHA-256 is not among the
// delivered files'.
std::size_t undelivered_client_files(const BatchContext& ctx);

// The completion message for the client.
std::string completion_message(const BatchContext& ctx);

void step_reencrypt(BatchContext& ctx);       // 9
void step_deliver(BatchContext& ctx);         // 10
void step_sanitise(BatchContext& ctx);        // 11
void step_purge_and_notify(BatchContext& ctx);  // 12
void step_complete(BatchContext& ctx);        // 13

}  // namespace kestrix::vault_bridge
