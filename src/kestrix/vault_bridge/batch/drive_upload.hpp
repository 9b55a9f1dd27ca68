#pragma once
// The resumable delivery upload: the lab worker opens an upload session on the cloud store, and
// the package goes straight to the session's address, in one PUT up to 16 MiB and in 16 MiB
// chunks above that. Every byte the session has not confirmed is sent again; none is skipped.

#include <string>
#include <string_view>

#include "kestrix/vault_bridge/batch/lab_worker_client.hpp"

namespace kestrix {

inline constexpr long long DRIVE_UPLOAD_CHUNK = 16777216;
inline constexpr int DRIVE_UPLOAD_ATTEMPTS = 3;
inline constexpr double DRIVE_UPLOAD_RETRY_BASE_SECONDS = 1.5;
inline constexpr const char* DRIVE_DELIVERY_SUBFOLDER = "02_Organizado_Kestrix";

// The upload address trimmed, when it is https, names a host on `api_domain` (or below it) and
// carries no user or password; otherwise a KestrixError
// "URL de upload retornada pelo servidor fora do domínio HTTPS seguro (*.<domain>).".
std::string _validate_drive_upload_url(std::string_view upload_url, std::string_view api_domain = DRIVE_API_DOMAIN);

// Uploads the package at `local_path` as `flat_name` into the client's delivery folder. Returns
// once the cloud store has accepted the whole file; raises on any failure:
//   whatever _worker_post_json raises for the init call; the address refusal above;
//   KestrixError "HTTP <status> no upload de <name>" for a single PUT answered with a 2xx other
//   than 200/201, "HTTP <status>" for a chunk answered outside its accepted set;
//   LabCancelledError before a chunk when the cancel flag is set;
//   the HttpStatusError of a status that is not retried, or of the last attempt;
//   the NetworkError/TimeoutError of the last attempt;
//   KestrixError when the session confirms bytes that were never sent or loses confirmed ones.
void _upload_encrypted_file_to_drive(const LabConnection& conn, std::string_view token, const std::string& local_path,
                                     const std::string& flat_name);

}  // namespace kestrix
