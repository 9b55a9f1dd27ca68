#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"
#include "support/event_pump.hpp"

using namespace kestrix;

namespace {

// A window object the way the feature windows are made: shared, holding itself through its
// top-level window. `events` records what happened, in order, and outlives the object.
struct ProbeWindow {
  ProbeWindow(tk::Interp& tk, std::shared_ptr<std::vector<std::string>> log) : events(std::move(log)), window(tk) {}
  ~ProbeWindow() { events->push_back("freed"); }

  static std::weak_ptr<ProbeWindow> open(tk::Interp& tk, const std::shared_ptr<std::vector<std::string>>& events,
                                         bool grab) {
    auto w = std::make_shared<ProbeWindow>(tk, events);
    tk::ToplevelHooks hooks;
    ProbeWindow* self = w.get();
    hooks.first_map = [self] { self->events->push_back("mapped"); };
    hooks.destroyed = [self] {
      self->events->push_back(self->window.alive() ? "destroyed while alive" : "destroyed after gone");
    };
    hooks.teardown = [self] {
      self->events->push_back(self->window.alive() ? "teardown while alive" : "teardown after gone");
    };
    w->window.create(".", ".probe", std::move(hooks));
    if (grab) w->window.grab_at_first_map({});
    w->window.hold(w);
    return w;
  }

  std::shared_ptr<std::vector<std::string>> events;
  tk::OwnedToplevel window;
};

std::shared_ptr<std::vector<std::string>> new_log() { return std::make_shared<std::vector<std::string>>(); }

bool viewable(tk::Interp& tk, const std::string& path) { return tk.eval("winfo", "viewable", path) == "1"; }

}  // namespace

TEST(OwnedToplevel, DestroyedFromTclReleasesItsOwnerAndItsGrabAfterTheDestroy) {
  tk::Interp tk;
  const auto events = new_log();
  const std::weak_ptr<ProbeWindow> weak = ProbeWindow::open(tk, events, true);
  const std::string path = weak.lock()->window.path();
  EXPECT_EQ(path, ".probe1");
  test::pump_events_until(tk, [&] { return viewable(tk, path) && !events->empty(); });
  ASSERT_EQ(*events, std::vector<std::string>{"mapped"});
  EXPECT_EQ(tk.eval("grab", "current"), path);

  // A child going is not the window going, though the top-level's bindings see its events.
  tk("frame", path + ".child");
  tk("destroy", path + ".child");
  test::settle_events(tk, 50);
  ASSERT_FALSE(weak.expired());
  EXPECT_TRUE(weak.lock()->window.alive());

  tk("destroy", path);
  // The object is still there right after the destroy (its commands may still be on the stack)
  // and counts as gone; it is freed at the next idle turn.
  ASSERT_FALSE(weak.expired());
  EXPECT_FALSE(weak.lock()->window.alive());
  EXPECT_FALSE(weak.lock()->window.exists());
  EXPECT_EQ(tk.eval("grab", "current"), "");
  test::pump_events_until(tk, [&] { return weak.expired(); });
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(*events, (std::vector<std::string>{"mapped", "destroyed while alive", "freed"}));
}

TEST(OwnedToplevel, WindowsStillHeldAreFreedWithTheInterpreter) {
  const auto events = new_log();
  std::weak_ptr<ProbeWindow> weak;
  {
    tk::Interp tk;
    weak = ProbeWindow::open(tk, events, false);
    // A second window of the same stem takes the next free path.
    const std::weak_ptr<ProbeWindow> second = ProbeWindow::open(tk, events, false);
    EXPECT_EQ(second.lock()->window.path(), ".probe2");
    tk("destroy", second.lock()->window.path());
  }
  EXPECT_TRUE(weak.expired());
  // The first window went with the interpreter: its widgets first, then the teardown, then the
  // object. The second one's release was still waiting for an idle turn: the teardown frees it.
  EXPECT_EQ(*events, (std::vector<std::string>{"destroyed while alive", "destroyed while alive", "teardown after gone",
                                               "freed", "teardown after gone", "freed"}));
}

TEST(OwnedToplevel, AWindowHeldPastTheInterpreterIsFreedWithoutIt) {
  // Held elsewhere too (as a test or a caller may), the object outlives the interpreter: it says
  // so, and its destruction no longer reaches the interpreter (AddressSanitizer would see it).
  const auto events = new_log();
  std::shared_ptr<ProbeWindow> kept;
  {
    tk::Interp tk;
    kept = ProbeWindow::open(tk, events, false).lock();
    kept->window.command([] {});
    EXPECT_FALSE(kept->window.interpreter_gone());
  }
  EXPECT_TRUE(kept->window.interpreter_gone());
  EXPECT_FALSE(kept->window.alive());
  kept.reset();
  EXPECT_EQ(*events, (std::vector<std::string>{"destroyed while alive", "teardown after gone", "freed"}));
}

TEST(OwnedToplevel, AnAbandonedWindowIsRemovedAndHoldsNothing) {
  tk::Interp tk;
  const auto events = new_log();
  auto w = std::make_shared<ProbeWindow>(tk, events);
  const std::string path = w->window.create("", ".probe");
  w->window.abandon();
  EXPECT_EQ(tk.eval("winfo", "exists", path), "0");
  EXPECT_FALSE(w->window.alive());
  const std::weak_ptr<ProbeWindow> weak = w;
  w.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(*events, std::vector<std::string>{"freed"});
}

TEST(OwnedToplevel, ADialogWithoutASharedOwnerIsDeletedAfterItsDestroy) {
  tk::Interp tk;
  bool freed = false;
  struct Dialog {
    Dialog(tk::Interp& tk, bool& flag) : freed(flag), window(tk) {
      window.create(".", ".dialog");
      window.hold([this] { delete this; });
    }
    ~Dialog() { freed = true; }
    bool& freed;
    tk::OwnedToplevel window;
  };
  auto* d = new Dialog(tk, freed);
  const std::string path = d->window.path();
  d->window.destroy();
  EXPECT_FALSE(freed);
  test::pump_events_until(tk, [&] { return freed; });
  EXPECT_TRUE(freed);
  EXPECT_EQ(tk.eval("winfo", "exists", path), "0");
}
