#pragma once
// The third phase of a run: near-duplicate photos, videos and audio of a collection folder as
// similarity clusters. It walks the collection (and, for photos, the low-resolution and
// faces quarantine buckets and the messengers folder of the destination), runs one pool per phase
// and groups what the pools computed. It only reads files.
//
// Any cancel, in a pool or in a grouping loop, gives the empty list. Results of each pool are
// taken in completion order for progress and cancel, then used in input-list order, so two runs
// on the same files give the same clusters.

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"
#include "kestrix/curation/similarity_detection/similarity_host.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::similarity {

inline constexpr std::size_t MAX_CLUSTER_ITEMS = 25;
inline constexpr unsigned PHOTO_WORKER_CAP = 6;
inline constexpr unsigned VIDEO_WORKER_CAP = 4;
inline constexpr unsigned AUDIO_WORKER_CAP = 6;

inline constexpr const char* DOC_SKIP_MARKER = "__DOC_SKIP__";
inline constexpr const char* PHOTO_REASON = "dHash 256-bit Global LSH";
inline constexpr const char* VIDEO_REASON = "Video 3-Point / Cross-Resolution Match";
inline constexpr const char* AUDIO_REASON = "Acoustic PCM / Metadata Match";

// max(2, min(C, cap)), C the reported processor count or 4 when none is reported.
using platform::phase_worker_count;

// Consecutive chunks of at most 25 members; a chunk of one member is dropped.
std::vector<std::vector<std::string>> cluster_chunks(const std::vector<std::string>& group);

// The photo task: the document marker for a document, else the signature (none when the photo
// cannot be read or decoded).
using NonDocSig = std::variant<std::monostate, std::string, ImageSignature>;
NonDocSig _compute_non_doc_sig(const SimilarityServices& services, const std::string& fp_item);

// The detection on `collection_folder` (its parent is the destination root).
std::vector<SimilarityCluster> detect_similar_clusters(const std::string& collection_folder, SimilarityHost& host,
                                                       std::shared_ptr<const SimilarityServices> services);

}  // namespace kestrix::similarity
