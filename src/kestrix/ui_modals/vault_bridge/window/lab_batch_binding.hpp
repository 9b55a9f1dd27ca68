#pragma once
// The lab batch pipeline wired into the bridge window and the main window: the window's Start
// button runs the batch start over the two ports implemented here. The ports hold the window's
// shared state (never the window, which may close during a batch) and the main window, whose
// thread registry runs the batch worker and joins it at the close.

#include <functional>
#include <memory>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix {

class HostText;
struct HostDisplayState;
struct HostRunState;
struct HostRunRecords;
class MainWindowView;
class HostSession;
class HostRunControls;
class HostPasses;
class QuorvaneBridgeModal;

// The parts of the main window a lab batch reaches.
struct LabBatchHost {
  HostText& text;                 // the interpreter, the texts
  HostDisplayState& display;      // the palette
  HostRunState& run_state;        // the run's events and flags, the thread registry
  HostRunRecords& records;        // the interrupted run's checkpoint file
  MainWindowView& view;           // the status line
  HostSession& session;           // the snapshot, the checkpoint's clearing
  HostRunControls& controls;      // the run bar's buttons
  HostPasses& passes;             // the ingest and document passes
};

// The registry slot of the batch worker.
inline constexpr const char* LAB_BATCH_SLOT = "lab_batch";

// The Start action for BridgeServices::start_batch. A window without a main window (its
// main_window null) refuses with the busy box's texts.
std::function<void(QuorvaneBridgeModal&)> make_lab_batch_start(vault_bridge::LabBatchOptions options = {});

// The main window's side of a batch over the application object.
std::shared_ptr<vault_bridge::MainWindowPort> host_main_window_port(LabBatchHost host);

// The bridge window's sides of a batch.
std::unique_ptr<vault_bridge::BridgeStartPort> bridge_start_port(QuorvaneBridgeModal& window);

}  // namespace kestrix
