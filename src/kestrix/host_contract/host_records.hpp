#pragma once
// The records that the host contract names in its signatures. Records of subsystems that are not
// part of the program yet are declared here as stand-ins or forward declarations; each subsystem
// replaces its entry with the real definition when it lands.

#include <chrono>
#include <string>
#include <utility>

#include "kestrix/io_atomic/live_eta.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// The settings of one run, frozen from the interface when the run starts (settings subsystem).
struct ExecutionSnapshot {};

// One group of near-duplicate media (similarity detection).
struct SimilarityCluster {};

// A similarity cluster after review: the kept paths and whether rating sidecars are written.
struct ClusterDecision;
// The per-collection catalog engine.
class SQLiteCatalogEngine;

// (success, committed destination path) of one verified transfer.
using TransferResult = std::pair<bool, std::string>;
// (flagged, reason code) of a hygiene test; the reason is empty when the file stays in place.
using HygieneVerdict = std::pair<bool, std::string>;
// A capture date and time of a media file.
using MediaDateTime = std::chrono::system_clock::time_point;

}  // namespace kestrix
