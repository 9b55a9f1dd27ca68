// The photo lightbox as a person uses it: opened by an owner over the real main window on the
// test's own display, driven by key and pointer events through the window's own bindings.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "app_main/app_fixture.hpp"
#include "support/recording_opener.hpp"
#include "app_main/quiet_app.hpp"
#include "picture/image_fixtures.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/lightbox_geometry.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/screenshot.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::QuietApp;

using test::RecordingOpener;

// An owner that uses the lightbox as the review windows do: photos only, the clicked one first
// when missing, at most one lightbox, its reference cleared by the close callback.
class TestOwner {
 public:
  // The app is held by reference and the lightbox callbacks capture this object, so the app must
  // outlive the owner and the owner must outlive any lightbox it opened.
  explicit TestOwner(KestrixApp& app) : app_(app) {}

  // Held weakly so the owner does not keep a closed lightbox alive; tests read expired() to learn
  // whether the object has really gone.
  std::weak_ptr<MediaLightboxModal> _active_lightbox;
  // Full paths, not list positions. The mark callbacks read and flip this set, and tests also
  // write it directly to play an owner whose state changed by itself.
  std::set<std::string> marked;
  // The two with_ flags are read inside open(), so a test has to set them before opening. The
  // three throw flags are read when a callback runs, so they also act on a lightbox that is
  // already open.
  bool with_mark_callback = true;
  bool with_marked_fn = true;
  bool toggle_throws = false;
  bool close_throws = false;
  bool marked_fn_throws = false;
  // Counted before the callback can throw, so a failed toggle adds to it as well.
  int toggles = 0;
  // Counted before the close callback can throw, so it shows how often the lightbox reported its
  // end, whatever happened next.
  int closes = 0;

  // The returned pointer keeps the object alive for as long as it is held. A test that checks for
  // release has to drop its copy first.
  std::shared_ptr<MediaLightboxModal> lb() const { return _active_lightbox.lock(); }

  // Opens the clicked photo among the photos of the view, replacing any lightbox still open.
  // Afterwards the weak reference is empty if this is the first call and the file went to the
  // external opener.
  void open(const std::vector<std::string>& view, const std::string& clicked) {
    // The extension alone decides the route, so a text file named .jpg still goes to the lightbox.
    // The early return leaves a lightbox that is already open untouched.
    if (IMAGE_EXTS.count(lightbox_extension(clicked)) == 0) {
      open_external_media(clicked);
      return;
    }
    std::vector<std::string> photos;
    for (const auto& p : view) {
      if (IMAGE_EXTS.count(lightbox_extension(p)) != 0) photos.push_back(p);
    }
    // With no photo in the view the list becomes just the clicked file; the search below then
    // finds it at position 0.
    if (photos.empty()) photos = {clicked};
    auto at = std::find(photos.begin(), photos.end(), clicked);
    if (at == photos.end()) {
      // Inserting invalidates the iterator, so it is set again from begin(). For photos {a, b} and
      // a clicked x the list becomes {x, a, b} and the index 0.
      photos.insert(photos.begin(), clicked);
      at = photos.begin();
    }
    // Zero-based position in the filtered list, not in the view: for {clip.mp4, a.jpg, b.jpg} with
    // b.jpg clicked it is 1.
    const double idx = static_cast<double>(at - photos.begin());
    // The old window is closed before the new one is built, so two never stand side by side. The
    // local pointer keeps the object alive while its own close callback resets the owner's
    // reference.
    if (auto old = lb(); old && old->winfo_exists()) old->_close_cleanly();
    _active_lightbox.reset();

    MediaLightboxArgs a;
    a.parent = ".";
    a.items = photos;
    a.initial_index = idx;
    // A pointer into the app's own configuration, not a copy made here.
    a.theme_cfg = &app_.t_cfg;
    a.lang = app_.current_lang.get();
    if (with_marked_fn) {
      // Answers by path from the owner's current set at the moment of the call, so a change made
      // to the set between two calls shows in the second answer.
      a.is_marked_fn = [this](const std::string& p) {
        if (marked_fn_throws) throw std::runtime_error("owner state gone");
        return marked.count(p) != 0;
      };
    }
    if (with_mark_callback) {
      a.on_toggle_mark = [this](const std::string& p) {
        ++toggles;
        // Throws before the set is touched: the count goes up but the mark stays as it was.
        if (toggle_throws) throw std::runtime_error("keep set locked");
        // erase() returns how many entries it removed. Zero means the path was not marked, so it
        // is inserted; one means it was, and it is now gone.
        if (!marked.erase(p)) marked.insert(p);
      };
    }
    a.on_close_cb = [this] {
      ++closes;
      // Reset before the possible throw, so the owner lets go of the window even when its callback
      // fails.
      _active_lightbox.reset();
      if (close_throws) throw std::runtime_error("owner busy");
    };
    // Assigned only once open() has returned. If it throws, the reference stays empty from the
    // reset above, which FailingMarkAnswerLeavesTheOpenAndTheOwnerHoldsNothing checks.
    _active_lightbox = MediaLightboxModal::open(app_, a);
  }

  // May be called repeatedly or with nothing open; an existing window goes through its normal
  // close, so the close callback is counted.
  void close_owner() {
    if (auto l = lb(); l && l->winfo_exists()) l->_close_cleanly();
    _active_lightbox.reset();
  }

 private:
  KestrixApp& app_;
};

// Bit-by-bit CRC-32 in the form PNG chunks carry, so the hand-made file below has matching
// checksums and is not turned down for a wrong one.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in for set bits alone, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// The high-water mark of the whole process, which Linux gives in kilobytes. It does not fall when
// memory is freed, so a difference of two readings shows growth beyond the earlier peak, not
// current use.
std::uint64_t peak_rss_kb() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<std::uint64_t>(ru.ru_maxrss);
}

}  // namespace

// Members are built in declaration order and destroyed in reverse. The monitor layout and the
// recording opener are in place before the app exists, and the owner goes before the app it refers
// to.
class LightboxWindowTest : public test::FreshHome {
 protected:
  LightboxWindowTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})),
        external(opener),
        owner(app) {
    // Handles the events left over from building the main window, so a test starts from a settled
    // state.
    app.update();
  }
  // The body runs while all members still live: an open lightbox is closed and its last events are
  // handled before the owner and the app are destroyed.
  ~LightboxWindowTest() override {
    owner.close_owner();
    settle();
  }

  // One 1920 x 1080 monitor whose work area ends at 1040. The geometries expected in the placement
  // tests are computed from it.
  ScopedMonitorProvider monitors;
  // Has to stay declared before `external`, which is constructed from it.
  RecordingOpener opener;
  ScopedExternalOpener external;
  // Declared before the app, so the photo files outlast every window that may still read them.
  test::TempDir photos;
  QuietApp app;
  TestOwner owner;

  // libvips picks the file format from the name's suffix, so .jpg and .png give real files of
  // those kinds.
  std::string photo(const std::string& name, int w, int h) {
    const fs::path p = photos / name;
    test::smooth_rgb(w, h).write_to_file(p.string().c_str());
    return p.string();
  }
  // Writes the given bytes under any name. Tests use it for a clip, for a text posing as a photo
  // and for a crafted PNG.
  std::string text_file(const std::string& name, const std::string& body = "this is no picture\n") {
    const fs::path p = photos / name;
    test::write_file(p, body);
    return p.string();
  }
  std::string opt(const std::string& w, const char* o) { return app.eval(w, "cget", o); }
  // Runs the event loop for about `ms` milliseconds.
  void settle(int ms = 60) { test::settle_events(app, ms); }
  // Opens and waits until the window is mapped and laid out, with its first redraw done.
  std::shared_ptr<MediaLightboxModal> open(const std::vector<std::string>& view, const std::string& clicked) {
    // Null comes back when the owner holds no lightbox after the call, as for a file sent to the
    // external opener.
    owner.open(view, clicked);
    auto l = owner.lb();
    if (!l) return l;
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", l->path()) == "1"; });
    // The canvas laid out, and the redraw its size change asked for done.
    test::pump_until(app, [&] { return test::winfo(app, "width", l->canvas) > 1 && l->_render_after_id == 0; });
    // Late size changes may ask for another redraw after the first, so time is given for them to
    // arrive and then the pending id is waited out again. Tests that compare render counts or
    // pending ids need this quiet start.
    settle(60);
    test::pump_until(app, [&] { return l->_render_after_id == 0; });
    return l;
  }
  // A key pressed on the lightbox, as the keyboard sends it to the focused window.
  void key(const std::string& path, const std::string& keysym) {
    app("event", "generate", path, "<KeyPress>", "-keysym", keysym);
    // The press may have destroyed the window, as Escape does, and generating an event for a
    // missing window is a Tcl error. So the path is a string and is checked before the release is
    // sent.
    if (app.eval("winfo", "exists", path) == "1") app("event", "generate", path, "<KeyRelease>", "-keysym", keysym);
    settle(10);
  }
  // No waiting here, so two calls in a row at the same spot arrive close enough for Tk to match a
  // double click.
  void click(const std::string& w, int x, int y) {
    app("event", "generate", w, "<ButtonPress-1>", "-x", x, "-y", y);
    app("event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y);
  }
  // Tk lists the items from the bottom of the stack up, so this gives the lowest item of the type,
  // or an empty string when there is none.
  std::string item_of_type(const std::string& canvas, const std::string& type) {
    for (const auto& id : app.call({canvas, "find", "all"}).as_list()) {
      if (app.eval(canvas, "type", id) == type) return id.str();
    }
    return {};
  }
  // Tk reports canvas coordinates as floating-point numbers; rounding lets them be compared with
  // the whole numbers of the render plan.
  std::vector<long long> coords(const std::string& canvas, const std::string& item) {
    std::vector<long long> out;
    for (const auto& v : app.call({canvas, "coords", item}).as_list()) out.push_back(std::llround(v.as_double()));
    return out;
  }
  void shoot(const std::string& path, const std::string& name) {
    // Time for the window to finish painting, since the grab takes what is on the display.
    settle(100);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(app, path).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
  // canvasx 0 is the canvas coordinate now shown at the widget's left edge, so it reads as the
  // distance panned: 0 unscrolled, 70 after moving 70 pixels right.
  double view_left(const std::string& canvas) { return app.call({canvas, "canvasx", 0}).as_double(); }
  double view_top(const std::string& canvas) { return app.call({canvas, "canvasy", 0}).as_double(); }
};

// ------------------------------------------------------------------------------ what it shows

TEST_F(LightboxWindowTest, FittedPhotoShowsItsHeaderFrameAndCaption) {
  const std::string big = photo("holiday.jpg", 1200, 900);
  // Passed in the view next to the photo. The owner filters it out, which is why the header counts
  // 1 / 1 and both step buttons are disabled.
  const std::string clip = text_file("clip.mp4", "video");
  auto lb = open({clip, big}, big);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->items, std::vector<std::string>{big});
  EXPECT_EQ(app.eval("wm", "title", lb->path()), "Image Inspector — Kestrix");
  EXPECT_EQ(opt(lb->path(), "-background"), "#0B0F19");
  EXPECT_EQ(opt(lb->lbl_file, "-text"), "[1 / 1]  holiday.jpg");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-text"), "✅ HIGH-RES");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-bg"), "#059669");
  const std::string specs = opt(lb->lbl_specs, "-text");
  // rfind(text, 0) == 0 tests for a prefix. 1200 × 900 is 1,080,000 pixels, hence 1.08 MP; the
  // file size depends on the encoder, so only the text around it is checked.
  EXPECT_EQ(specs.rfind("📐 1200 × 900 px (1.08 MP)  |  💾 ", 0), 0u) << specs;
  EXPECT_NE(specs.find(" KB  |  ✨ "), std::string::npos) << specs;
  EXPECT_EQ(specs.find("📷"), std::string::npos);
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✖ ISOLATED");
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-bg"), "#334155");
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-fg"), "#F87171");
  EXPECT_EQ(opt(lb->btn_prev, "-state"), "disabled");
  EXPECT_EQ(opt(lb->btn_next, "-state"), "disabled");
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), "🔍 1:1 Native (Z)");
  EXPECT_EQ(opt(lb->canvas, "-cursor"), "hand2");

  // The drawing matches the plan for the canvas as laid out.
  const int cw = test::winfo(app, "width", lb->canvas), ch = test::winfo(app, "height", lb->canvas);
  const LightboxRenderPlan plan = lightbox_render_plan(cw, ch, 1200, 900, false, false, "");
  const std::string frame = item_of_type(lb->canvas, "rectangle");
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(coords(lb->canvas, frame), (std::vector<long long>{plan.frame_x0, plan.frame_y0, plan.frame_x1, plan.frame_y1}));
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", frame, "-outline"), "#334155");
  const std::string image = item_of_type(lb->canvas, "image");
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(app.eval("image", "width", lb->_tk_img), std::to_string(plan.disp_w));
  EXPECT_EQ(app.eval("image", "height", lb->_tk_img), std::to_string(plan.disp_h));
  const std::string caption = item_of_type(lb->canvas, "text");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", caption, "-text"), "1200×900 px  (" + plan.pct_label + ")");
  EXPECT_EQ(coords(lb->canvas, caption), (std::vector<long long>{plan.cx, plan.caption_y}));
  // The scroll region equals the canvas itself, so in fit mode there is nowhere to scroll.
  EXPECT_EQ(app.eval(lb->canvas, "cget", "-scrollregion"), fmt::format("0 0 {} {}", cw, ch));
  shoot(lb->path(), "lightbox_fit_1200x900.png");
}

TEST_F(LightboxWindowTest, SmallThumbnailKeepsItsSizeWithAnAmberFrameAndTheNote) {
  const std::string thumb = photo("thumb.png", 100, 80);
  auto lb = open({thumb}, thumb);
  ASSERT_TRUE(lb);
  EXPECT_EQ(opt(lb->lbl_res_badge, "-text"), "⚠️ THUMBNAIL / LOW-RES");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-bg"), "#DC2626");
  // The Tk image has the size of the file, so the photo was not enlarged to fill the canvas.
  EXPECT_EQ(app.eval("image", "width", lb->_tk_img), "100");
  EXPECT_EQ(app.eval("image", "height", lb->_tk_img), "80");
  const std::string frame = item_of_type(lb->canvas, "rectangle");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", frame, "-outline"), "#F59E0B");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", frame, "-width"), "2.0");
  const std::string caption = item_of_type(lb->canvas, "text");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", caption, "-text"),
            "⚠️ 100×80 px — Shown at 1:1 real pixels (no upscaling) so tiny thumbnails are obvious");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", caption, "-fill"), "#FBBF24");
  const test::Screenshot shot = test::grab_window(app, lb->path());
  shoot(lb->path(), "lightbox_thumbnail_100x80.png");
  // The amber frame is what a person sees around the photo.
  const auto f = coords(lb->canvas, frame);
  // Frame coordinates count from the canvas corner but screenshot pixels from the window corner.
  // The difference of the two root positions converts one to the other: a canvas at root x 110 in
  // a window at 100 gives 10.
  const int ox = test::winfo(app, "rootx", lb->canvas) - test::winfo(app, "rootx", lb->path());
  const int oy = test::winfo(app, "rooty", lb->canvas) - test::winfo(app, "rooty", lb->path());
  // A point on the top edge of the frame, 40 pixels in from its left corner, so it lies on the
  // line and clear of the vertical sides.
  const int sx = ox + static_cast<int>(f[0]) + 40, sy = oy + static_cast<int>(f[1]);
  // A point outside the picture would make the pixel read meaningless, so the test stops here
  // first.
  ASSERT_TRUE(sx >= 0 && sy >= 0 && sx < shot.width && sy < shot.height);
  const auto px = shot.pixel(sx, sy);
  // The frame colour #F59E0B is 245, 158, 11. The loose bounds accept slight differences on the
  // display but still tell amber from the grey frame #334155.
  EXPECT_GT(px[0], 200);
  EXPECT_GT(px[1], 120);
  EXPECT_LT(px[2], 60);
}

TEST_F(LightboxWindowTest, LargePhotoAtOneToOneAfterZStartsAtItsTopLeftAndPansWithThePointer) {
  // Larger than the 1920 x 1080 monitor both ways, so at 1:1 it cannot fit the canvas and there is
  // room to pan.
  const std::string big = photo("wide.jpg", 4000, 3000);
  auto lb = open({big}, big);
  ASSERT_TRUE(lb);
  EXPECT_FALSE(lb->_zoom_100);
  // Fit mode: a press and a drag move nothing.
  app("event", "generate", lb->canvas, "<ButtonPress-1>", "-x", 300, "-y", 300);
  // State 256 is X's mask for a held first button. Without it the generated motion would not match
  // the <B1-Motion> binding and the check would pass for nothing.
  app("event", "generate", lb->canvas, "<B1-Motion>", "-x", 200, "-y", 220, "-state", 256);
  app("event", "generate", lb->canvas, "<ButtonRelease-1>", "-x", 200, "-y", 220);
  settle(10);
  EXPECT_EQ(view_left(lb->canvas), 0);
  EXPECT_EQ(view_top(lb->canvas), 0);

  key(lb->path(), "Z");
  EXPECT_TRUE(lb->_zoom_100);
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), "🖼️ Fit Screen (Z)");
  EXPECT_EQ(opt(lb->canvas, "-cursor"), "fleur");
  // The scroll region is the photo plus a margin: 4000 + 36 by 3000 + 52.
  EXPECT_EQ(app.eval(lb->canvas, "cget", "-scrollregion"), "0 0 4036 3052");
  EXPECT_EQ(app.eval("image", "width", lb->_tk_img), "4000");
  EXPECT_EQ(view_left(lb->canvas), 0);
  EXPECT_EQ(view_top(lb->canvas), 0);
  const std::string caption = item_of_type(lb->canvas, "text");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", caption, "-text"), "4000×3000 px  (100% (1:1))");
  // The photo sits at the middle of the scroll region: 4036 / 2 is 2018 and 3052 / 2 is 1526.
  EXPECT_EQ(coords(lb->canvas, item_of_type(lb->canvas, "image")), (std::vector<long long>{2018, 1526}));
  shoot(lb->path(), "lightbox_one_to_one_4000x3000.png");

  // The view follows the pointer pixel for pixel.
  app("event", "generate", lb->canvas, "<ButtonPress-1>", "-x", 300, "-y", 300);
  app("event", "generate", lb->canvas, "<B1-Motion>", "-x", 230, "-y", 255, "-state", 256);
  settle(5);
  // Dragging from 300, 300 to 230, 255 pulls the photo 70 left and 45 up, so the visible origin
  // moves to 70, 45.
  EXPECT_EQ(view_left(lb->canvas), 70);
  EXPECT_EQ(view_top(lb->canvas), 45);
  app("event", "generate", lb->canvas, "<B1-Motion>", "-x", 130, "-y", 155, "-state", 256);
  app("event", "generate", lb->canvas, "<ButtonRelease-1>", "-x", 130, "-y", 155);
  settle(5);
  // The offset is the whole way from the press point, 300 - 130 = 170 and 300 - 155 = 145. Adding
  // the second drag to the first without allowing for the earlier move would give 240.
  EXPECT_EQ(view_left(lb->canvas), 170);
  EXPECT_EQ(view_top(lb->canvas), 145);
  // A redraw in 1:1 mode keeps the panned view.
  lb->_render_canvas_image();
  EXPECT_EQ(view_left(lb->canvas), 170);
  // Back to fit: the view returns to the top-left.
  key(lb->path(), "z");
  EXPECT_FALSE(lb->_zoom_100);
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), "🔍 1:1 Native (Z)");
  EXPECT_EQ(view_left(lb->canvas), 0);
  EXPECT_EQ(view_top(lb->canvas), 0);
}

TEST_F(LightboxWindowTest, F11GoesFullScreenAndEscapeLeavesItThenCloses) {
  const std::string a = photo("a.jpg", 1200, 900);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  const std::string path = lb->path();
  // Noted before the switch, as the text to compare with both the saved geometry and the one
  // restored by Escape.
  const std::string windowed = app.eval("wm", "geometry", path);
  key(path, "F11");
  // (Without a window manager on the test display the attribute is only requested, so it reads
  // back 0; the window's own state and its button say what was asked.)
  EXPECT_TRUE(lb->_is_fullscreen);
  EXPECT_EQ(opt(lb->btn_fs, "-text"), "❐ Exit Fullscreen (F11)");
  EXPECT_EQ(lb->_pre_fs_geometry, windowed);
  EXPECT_EQ(lb->_pre_fs_state, "normal");
  EXPECT_NE(lb->_render_after_id, 0u);  // a redraw follows the change
  // This waits 100 ms, so the pending redraw has run by the time the picture is taken.
  shoot(path, "lightbox_fullscreen_after_f11.png");

  // In full screen the first Escape only leaves that mode; the window and the lightbox object
  // stay.
  key(path, "Escape");
  EXPECT_TRUE(lb->winfo_exists());
  EXPECT_FALSE(lb->_is_fullscreen);
  EXPECT_EQ(app.eval("wm", "geometry", path), windowed);
  EXPECT_EQ(opt(lb->btn_fs, "-text"), "⛶ Fullscreen (F11)");
  // The test's own pointer is dropped so that the second Escape can free the object and the
  // expired() check below can hold. From here the window is reached through its path string.
  lb.reset();

  key(path, "Escape");
  EXPECT_EQ(app.eval("winfo", "exists", path), "0");
  EXPECT_EQ(owner.closes, 1);
  EXPECT_TRUE(owner._active_lightbox.expired());
  EXPECT_EQ(owner.lb(), nullptr);
  // The grab is handed back to the parent rather than just released, and the focus goes with it.
  EXPECT_EQ(app.eval("grab", "current"), ".");
  EXPECT_EQ(app.eval("focus"), ".");
}

TEST_F(LightboxWindowTest, ForcingTheStateItAlreadyHasDoesNothing) {
  const std::string a = photo("a.jpg", 900, 900);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  // Brings the pending id to 0, so a non-zero value after the next call could come only from that
  // call.
  settle(100);
  ASSERT_EQ(lb->_render_after_id, 0u);
  lb->_toggle_fullscreen(false);
  EXPECT_FALSE(lb->_is_fullscreen);
  EXPECT_EQ(lb->_render_after_id, 0u);
  lb->_toggle_fullscreen(true);
  EXPECT_TRUE(lb->_is_fullscreen);
  // Lets the redraw of the real change run out before the same state is forced again; otherwise
  // its id would be mistaken for a new one.
  settle(100);
  lb->_toggle_fullscreen(true);
  EXPECT_EQ(lb->_render_after_id, 0u);
}

TEST_F(LightboxWindowTest, TextFileNamedJpgShowsTheErrorBadgeWithMarkAndNavigationSet) {
  const std::string a = photo("a.jpg", 1200, 900);
  const std::string fake = text_file("fake.jpg");
  const std::string c = photo("c.jpg", 1000, 800);
  // Marked before opening, so the badge has to come out right in the first display even though the
  // photo cannot be read.
  owner.marked = {fake};
  auto lb = open({a, fake, c}, fake);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->current_idx, 1);
  EXPECT_EQ(opt(lb->lbl_file, "-text"), "[2 / 3]  fake.jpg");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-text"), "⚠️ ERROR");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-bg"), "#DC2626");
  EXPECT_EQ(opt(lb->lbl_res_badge, "-fg"), "#FFFFFF");
  const std::string specs = opt(lb->lbl_specs, "-text");
  // The body is 19 bytes, about 0.02 KB, which prints as 0.0.
  EXPECT_EQ(specs.rfind("💾 0.0 KB  |  ", 0), 0u) << specs;
  // Some reason must follow the size. Its wording is not pinned here.
  EXPECT_GT(specs.size(), std::string("💾 0.0 KB  |  ").size());
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✔ RESTORE");
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-bg"), "#059669");
  EXPECT_EQ(opt(lb->btn_prev, "-state"), "normal");
  EXPECT_EQ(opt(lb->btn_next, "-state"), "normal");
  // A failed load leaves neither a decoded photo nor filled-in details behind, so nothing from
  // another photo can be shown under this name.
  EXPECT_EQ(lb->_decoded_img, nullptr);
  EXPECT_FALSE(lb->_img_meta.filled);
  const std::string msg = item_of_type(lb->canvas, "text");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", msg, "-text"), "⚠️ fake.jpg");
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", msg, "-fill"), "#F87171");
  // The message stands in place of the photo, so there is no image item at all.
  EXPECT_EQ(item_of_type(lb->canvas, "image"), "");
  const int cw = test::winfo(app, "width", lb->canvas), ch = test::winfo(app, "height", lb->canvas);
  EXPECT_EQ(coords(lb->canvas, msg), (std::vector<long long>{cw / 2, ch / 2}));
  EXPECT_EQ(app.eval(lb->canvas, "cget", "-scrollregion"), fmt::format("0 0 {} {}", cw, ch));
  shoot(lb->path(), "lightbox_error_badge_text_as_jpg.png");
}

TEST_F(LightboxWindowTest, MissingFileReadsNotAvailable) {
  // The path is only composed, not written, so neither the size nor the content can be read; the
  // specs line gives N/A for the size.
  const std::string gone = (photos / "gone.jpg").string();
  auto lb = open({gone}, gone);
  ASSERT_TRUE(lb);
  EXPECT_EQ(opt(lb->lbl_res_badge, "-text"), "⚠️ ERROR");
  EXPECT_EQ(opt(lb->lbl_specs, "-text").rfind("💾 N/A  |  ", 0), 0u) << opt(lb->lbl_specs, "-text");
}

TEST_F(LightboxWindowTest, HeaderOfFortyThousandSquaredGivesTheErrorWithoutTakingPixelMemory) {
  // A PNG header announcing 40000 x 40000 RGB pixels, then a few stub bytes.
  auto be32 = [](std::string& s, std::uint32_t v) {
    // Most significant byte first, as PNG stores its numbers: 40000 is 0x9C40 and becomes 00 00 9C
    // 40.
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  // The length field counts the data alone, while the checksum covers the type and the data
  // together. Mixing these up would make the file fail for the wrong reason.
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string out;
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    be32(out, crc32(body));
    return out;
  };
  std::string ihdr;
  be32(ihdr, 40000);
  be32(ihdr, 40000);
  // The length is passed because the text holds zero bytes; without it the string would end at the
  // first one and the header would be too short.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  const std::string bomb = text_file("bomb.png", std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                                                     chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00", 6)) +
                                                     chunk("IEND", ""));
  // The peak only rises, so it must be read before the open. The test allows 100 * 1024 KB, or 100
  // MB, of growth.
  const std::uint64_t before = peak_rss_kb();
  auto lb = open({bomb}, bomb);
  ASSERT_TRUE(lb);
  EXPECT_EQ(opt(lb->lbl_res_badge, "-text"), "⚠️ ERROR");
  const std::string specs = opt(lb->lbl_specs, "-text");
  EXPECT_EQ(specs.rfind("💾 ", 0), 0u);
  // 40000 * 40000 is 1,600,000,000 pixels, so the number shows that the size limit refused the
  // file and not, say, its stub of pixel data.
  EXPECT_NE(specs.find("1600000000"), std::string::npos) << specs;  // the core's limit message
  EXPECT_EQ(lb->_decoded_img, nullptr);
  // 40000 x 40000 RGB would be 4.8 GB; the peak grew by far less.
  EXPECT_LT(peak_rss_kb() - before, 100u * 1024u);
}

TEST_F(LightboxWindowTest, SidewaysJpegIsMeasuredAndShownUpright) {
  // Stored 300 wide and 200 high with orientation 6: upright it is 200 wide and 300 high.
  vips::VImage stored = test::smooth_rgb(300, 200).copy();
  // Set on a copy, because libvips may share an image between users and its metadata should be
  // changed only on a private one.
  stored.set(VIPS_META_ORIENTATION, 6);
  const fs::path side = photos / "side.jpg";
  stored.write_to_file(side.string().c_str());
  auto lb = open({side.string()}, side.string());
  ASSERT_TRUE(lb);
  // 200 * 300 is 60,000 pixels, or 0.06 MP. The sides are already swapped in the text.
  EXPECT_EQ(opt(lb->lbl_specs, "-text").rfind("📐 200 × 300 px (0.06 MP)", 0), 0u) << opt(lb->lbl_specs, "-text");
  EXPECT_EQ(lb->_img_meta.w, 200);
  EXPECT_EQ(lb->_img_meta.h, 300);
  EXPECT_TRUE(lb->_img_meta.is_thumb);
  // The picture handed to Tk is turned too, not just the numbers in the header.
  EXPECT_EQ(app.eval("image", "width", lb->_tk_img), "200");
  EXPECT_EQ(app.eval("image", "height", lb->_tk_img), "300");
}

// ------------------------------------------------------------------------------ keys and pointer

TEST_F(LightboxWindowTest, ArrowsStepWithoutWrappingAndReturnToFit) {
  const std::string a = photo("a.jpg", 900, 700), b = photo("b.png", 900, 700), c = photo("c.jpg", 900, 700);
  auto lb = open({a, b, c}, b);
  ASSERT_TRUE(lb);
  const std::string path = lb->path();
  EXPECT_EQ(lb->current_idx, 1);
  key(path, "Left");
  EXPECT_EQ(lb->current_idx, 0);
  EXPECT_EQ(opt(lb->lbl_file, "-text"), "[1 / 3]  a.jpg");
  EXPECT_EQ(opt(lb->btn_prev, "-state"), "disabled");
  key(path, "Left");
  EXPECT_EQ(lb->current_idx, 0);  // no wrap to the last
  // Zoomed in on purpose, so that the next step has a zoom to drop.
  key(path, "1");
  EXPECT_TRUE(lb->_zoom_100);
  key(path, "Right");
  EXPECT_EQ(lb->current_idx, 1);
  EXPECT_FALSE(lb->_zoom_100);
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), "🔍 1:1 Native (Z)");
  // The zoom flag, the button text and the cursor change together; a step that reset the flag
  // alone would leave the bar offering the wrong action.
  EXPECT_EQ(opt(lb->canvas, "-cursor"), "hand2");
  key(path, "Right");
  EXPECT_EQ(lb->current_idx, 2);
  EXPECT_EQ(opt(lb->btn_next, "-state"), "disabled");
  EXPECT_EQ(opt(lb->btn_prev, "-state"), "normal");
  key(path, "Right");
  EXPECT_EQ(lb->current_idx, 2);  // no wrap to the first
  EXPECT_EQ(opt(lb->lbl_file, "-text"), "[3 / 3]  c.jpg");
  // The button takes the same step back as the Left key, from index 2 to 1.
  app(lb->btn_prev, "invoke");
  EXPECT_EQ(lb->current_idx, 1);
}

TEST_F(LightboxWindowTest, OnePhotoListIgnoresNavigationAndKeepsTheZoom) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  key(lb->path(), "z");
  ASSERT_TRUE(lb->_zoom_100);
  // With one photo there is no step to take, so unlike a real step these keys must not reset the
  // view to fit.
  key(lb->path(), "Right");
  key(lb->path(), "Left");
  EXPECT_EQ(lb->current_idx, 0);
  EXPECT_TRUE(lb->_zoom_100);
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), "🖼️ Fit Screen (Z)");
}

TEST_F(LightboxWindowTest, ZLowerUpperOneAndADoubleClickEachToggleTheZoom) {
  const std::string a = photo("a.jpg", 1600, 1200);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  bool expected = false;
  // Each key flips the state left by the one before, so the expected value alternates true, false,
  // true.
  for (const char* k : {"z", "Z", "1"}) {
    key(lb->path(), k);
    expected = !expected;
    EXPECT_EQ(lb->_zoom_100, expected) << k;
  }
  // The two clicks must give one toggle. If each press toggled by itself, the state would end
  // where it began.
  click(lb->canvas, 200, 200);
  click(lb->canvas, 200, 200);
  settle(10);
  expected = !expected;
  EXPECT_EQ(lb->_zoom_100, expected) << "double click";
  app(lb->btn_zoom, "invoke");
  // The button is compared with the opposite of the last state, as `expected` is not updated for
  // it.
  EXPECT_EQ(lb->_zoom_100, !expected);
}

TEST_F(LightboxWindowTest, SpaceTogglesTheOwnersMarkAndTheBadgeFollowsIt) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  ASSERT_FALSE(lb->btn_mark.empty());
  EXPECT_EQ(opt(lb->btn_mark, "-text"), "✔ Toggle Mark (Space)");
  key(lb->path(), "space");
  EXPECT_EQ(owner.toggles, 1);
  // The set holds the photo's full path, so the lightbox reports the item itself and not its
  // position.
  EXPECT_EQ(owner.marked, std::set<std::string>{a});
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✔ RESTORE");
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-fg"), "#FFFFFF");
  // The button runs the same toggle as Space, so a second use takes the mark off again.
  app(lb->btn_mark, "invoke");
  EXPECT_EQ(owner.toggles, 2);
  EXPECT_TRUE(owner.marked.empty());
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✖ ISOLATED");
}

TEST_F(LightboxWindowTest, WithoutAMarkCallbackSpaceDoesNothingAndThereIsNoMarkButton) {
  // Has to be set before opening, because the owner decides there which callbacks it passes.
  owner.with_mark_callback = false;
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  EXPECT_TRUE(lb->btn_mark.empty());
  EXPECT_EQ(app.eval("winfo", "exists", lb->path() + ".btm.mark"), "0");
  // The open button follows the zoom button directly.
  const auto order = app.call({"pack", "slaves", lb->path() + ".btm"}).as_list();
  // Guards the indexing below. Tk lists the packed widgets in packing order, so the positions are
  // the order in the bar.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[2].str(), lb->btn_zoom);
  EXPECT_EQ(order[3].str(), lb->btn_open_ext);
  owner.marked = {a};  // the badge would change if it were refreshed
  key(lb->path(), "space");
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✖ ISOLATED");
}

TEST_F(LightboxWindowTest, MarkCallbackWithoutAnAnswerLeavesTheBadgeEmpty) {
  owner.with_marked_fn = false;
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  // The toggle still reaches the owner; with nobody to ask about the result, the badge has no
  // state to show.
  key(lb->path(), "space");
  EXPECT_EQ(owner.toggles, 1);
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "");
  // The same colour as the header background, so the empty badge cannot be seen.
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-bg"), "#111827");
}

TEST_F(LightboxWindowTest, ThrowingMarkToggleWarnsOnceAndTheBadgeShowsTheOwnersAnswer) {
  const std::string a = photo("keep me.jpg", 900, 700);
  owner.toggle_throws = true;
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  // The throwing toggle leaves the set alone, so the test changes it by hand. A badge reading
  // RESTORE then proves that the owner was asked again after the failure.
  owner.marked = {a};  // what the owner reports after its failed toggle
  // Started after the open, so it holds just what the key press logs.
  test::AppLogCapture log;
  key(lb->path(), "space");
  // Comparing with a list of one entry also proves that the warning came once. It carries the file
  // name without its folder, and the exception's text.
  EXPECT_EQ(log.starting_with("Lightbox mark toggle callback failed"),
            std::vector<std::string>{"Lightbox mark toggle callback failed for 'keep me.jpg': keep set locked"});
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "✔ RESTORE");
}

TEST_F(LightboxWindowTest, OHandsTheAbsolutePathToTheOpenerAndTheWindowStays) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  key(lb->path(), "o");
  key(lb->path(), "O");
  app(lb->btn_open_ext, "invoke");
  // The recording opener notes the paths instead of starting a program. Both letter cases and the
  // button each add one entry.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{a, a, a}));
  EXPECT_TRUE(fs::path(a).is_absolute());
  EXPECT_TRUE(lb->winfo_exists());
  // Handing the file over must not cost the lightbox its hold on the input.
  EXPECT_EQ(app.eval("grab", "current"), lb->path());
}

TEST_F(LightboxWindowTest, OwnerOpensOtherFilesExternallyAndHoldsOneLightbox) {
  const std::string clip = text_file("clip.mp4", "video");
  owner.open({clip}, clip);
  EXPECT_EQ(owner.lb(), nullptr);
  EXPECT_EQ(opener.opened, std::vector<std::string>{clip});

  const std::string a = photo("a.jpg", 900, 700), b = photo("b.jpg", 900, 700);
  auto first = open({a, b}, a);
  ASSERT_TRUE(first);
  // Only a weak reference is kept, so this test does not itself prevent the first lightbox from
  // being freed when the second opens.
  const std::weak_ptr<MediaLightboxModal> first_weak = first;
  first.reset();
  auto second = open({a, b}, b);
  ASSERT_TRUE(second);
  EXPECT_EQ(owner.closes, 1);
  EXPECT_TRUE(first_weak.expired());
  // Counts by name prefix, because each lightbox path ends in a number that may differ.
  int lightboxes = 0;
  for (const auto& w : app.call({"winfo", "children", "."}).as_list()) {
    if (w.str().rfind(".kx_lightbox", 0) == 0) ++lightboxes;
  }
  EXPECT_EQ(lightboxes, 1);
  EXPECT_EQ(second->current_idx, 1);
  EXPECT_EQ(app.eval("grab", "current"), second->path());
  EXPECT_EQ(app.eval("focus"), second->path());
}

// ------------------------------------------------------------------------------ placement

TEST_F(LightboxWindowTest, PlacedAtNinetyPercentOfTheOwnersWorkArea) {
  struct Case {
    WorkArea work;
    const char* geometry;
  };
  const std::string a = photo("a.jpg", 900, 700);
  // Ninety percent of 1920 x 1040 is 1728 x 936, centred at (1920 - 1728) / 2 = 96 and (1040 -
  // 936) / 2 = 52. On 800 x 560 it would be 720 x 504, but the window is held at 760 x 524, which
  // leaves 20 at each side and 18 above and below.
  for (const Case& c : {Case{{0, 0, 1920, 1040}, "1728x936+96+52"}, Case{{0, 0, 800, 560}, "760x524+20+18"}}) {
    // Replaces the fixture's layout for one pass of the loop. It has to be in place before the
    // open, which is when the window is placed.
    ScopedMonitorProvider layout(std::make_shared<StaticMonitorProvider>(
        std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, c.work}}));
    auto lb = open({a}, a);
    ASSERT_TRUE(lb);
    EXPECT_EQ(app.eval("wm", "geometry", lb->path()), c.geometry);
    EXPECT_EQ(app.eval("wm", "minsize", lb->path()), "640 460");
    EXPECT_EQ(app.eval("wm", "transient", lb->path()), ".");
    // Closed while this pass's layout still stands, so the next pass opens a new window against
    // its own work area.
    lb->_close_cleanly();
    settle();
  }
}

// ------------------------------------------------------------------------------ redraws and close

TEST_F(LightboxWindowTest, TwentyConfigureEventsTenMillisecondsApartGiveOneRender) {
  const std::string a = photo("a.jpg", 1200, 900);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  settle(100);
  // The counter is shared by the whole class, so the test compares it with its value here rather
  // than with a fixed number.
  const std::uint64_t before = MediaLightboxModal::renders_drawn();
  // Twenty events at 10 ms take about 200 ms, far longer than the 40 ms wait. A timer that was not
  // restarted by each event would fire inside the loop and be counted.
  for (int i = 0; i < 20; ++i) {
    app("event", "generate", lb->canvas, "<Configure>");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    // Keeps the event loop turning without blocking, so a timer that falls due can run; the short
    // sleep avoids a busy wait.
    while (std::chrono::steady_clock::now() < until) {
      if (!app.do_one_event(false)) ::usleep(500);
    }
  }
  EXPECT_EQ(MediaLightboxModal::renders_drawn(), before);  // still waiting for the last event's 40 ms
  EXPECT_NE(lb->_render_after_id, 0u);
  test::pump_until(app, [&] { return lb->_render_after_id == 0; });
  // A second redraw would show up in this time and make the count before + 2.
  settle(100);
  EXPECT_EQ(MediaLightboxModal::renders_drawn(), before + 1);
}

TEST_F(LightboxWindowTest, ClosingWithARedrawPendingRendersNothingAfterTheDestroy) {
  const std::string a = photo("a.jpg", 1200, 900);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  settle(100);
  lb->_schedule_redraw();
  ASSERT_NE(lb->_render_after_id, 0u);
  // The close clears the member, so the name is kept to ask Tk about the image afterwards.
  const std::string photo_image = lb->_tk_img;
  const std::uint64_t before = MediaLightboxModal::renders_drawn();
  // Watches for complaints from a callback that runs after its window is gone.
  test::CaptureStderr err;
  lb->_close_cleanly();
  EXPECT_EQ(lb->_render_after_id, 0u);
  EXPECT_EQ(lb->_decoded_img, nullptr);
  EXPECT_EQ(lb->_tk_img, "");
  std::weak_ptr<MediaLightboxModal> weak = lb;
  lb.reset();
  // Well past the 40 ms redraw wait, so a timer that the close had not cancelled would have fired
  // by now.
  settle(150);
  EXPECT_EQ(MediaLightboxModal::renders_drawn(), before);
  EXPECT_TRUE(weak.expired());  // the C++ side went with the window
  // A Tk image lives until it is deleted by name, even when no widget shows it, so closing must
  // delete it to give the pixel memory back.
  EXPECT_EQ(app.eval("image", "names").find(photo_image), std::string::npos);
  EXPECT_EQ(err.text(), "");
}

TEST_F(LightboxWindowTest, DestroyedWindowReleasesItsObjectSoLaterCallsFindNothing) {
  const std::string a = photo("a.jpg", 1200, 900);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  // Leaves a redraw pending, so the destroy has to deal with a waiting timer as well.
  lb->_schedule_redraw();
  const std::string path = lb->path();
  std::weak_ptr<MediaLightboxModal> weak = lb;
  // The test lets go first, so the object's release depends on the window's end alone.
  lb.reset();
  test::CaptureStderr err;
  app("destroy", path);  // the window goes without a close (its owner went, say)
  // Work posted for the window meanwhile finds it gone and touches nothing.
  int reached = 0, scheduled = 0;
  // Holds a weak reference, so the posted work does not prolong the object's life. The counters
  // are captured by reference and the settle below runs the work while they still exist.
  app.post([weak, &reached, &scheduled] {
    if (auto l = weak.lock()) {
      if (!l->winfo_exists()) ++reached;
      l->_schedule_redraw();
      l->_toggle_zoom();
      l->_next_image();
      if (l->_render_after_id != 0) ++scheduled;
    }
  });
  const std::uint64_t before = MediaLightboxModal::renders_drawn();
  settle(150);
  EXPECT_TRUE(weak.expired());
  // Both outcomes are allowed: the object may already be freed when the work runs, or still be
  // there without a window. In either case nothing may be scheduled or drawn.
  EXPECT_LE(reached, 1);
  EXPECT_EQ(scheduled, 0);
  EXPECT_EQ(MediaLightboxModal::renders_drawn(), before);
  EXPECT_EQ(err.text(), "");
}

TEST_F(LightboxWindowTest, ThrowingCloseCallbackWarnsOnceAndTheOwnerStillGetsGrabAndFocus) {
  owner.close_throws = true;
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  // The button's path is built while the pointer is still held, since the test drops it before
  // pressing the button.
  const std::string close = lb->path() + ".btm.close";
  EXPECT_EQ(opt(close, "-text"), "Close");
  lb.reset();
  test::AppLogCapture log;
  app(close, "invoke");
  settle();
  // The exception is caught and logged once instead of leaving the button's command.
  EXPECT_EQ(log.starting_with("Lightbox on_close_cb failed"),
            std::vector<std::string>{"Lightbox on_close_cb failed: owner busy"});
  EXPECT_EQ(owner.closes, 1);
  // The handing back of grab and focus does not depend on the owner's callback succeeding.
  EXPECT_EQ(app.eval("grab", "current"), ".");
  EXPECT_EQ(app.eval("focus"), ".");
}

TEST_F(LightboxWindowTest, WindowManagerCloseRequestClosesCleanly) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  const std::string path = lb->path();
  lb.reset();
  // The inner call returns the script registered for the close request and the outer one runs it,
  // which is what Tk does when a window manager asks.
  app.eval(app.eval("wm", "protocol", path, "WM_DELETE_WINDOW"));
  settle();
  EXPECT_EQ(app.eval("winfo", "exists", path), "0");
  EXPECT_EQ(owner.closes, 1);
  EXPECT_TRUE(owner._active_lightbox.expired());
}

TEST_F(LightboxWindowTest, FailingMarkAnswerLeavesTheOpenAndTheOwnerHoldsNothing) {
  owner.marked_fn_throws = true;
  const std::string a = photo("a.jpg", 900, 700);
  // The owner is asked for the mark while the window is being built, so its exception travels out
  // of open() to the caller.
  EXPECT_THROW(owner.open({a}, a), std::runtime_error);
  EXPECT_TRUE(owner._active_lightbox.expired());
  // The half-built window, the first of this app and so numbered 1, is taken down again and does
  // not stay behind.
  EXPECT_EQ(app.eval("winfo", "exists", ".kx_lightbox1"), "0");
}

TEST_F(LightboxWindowTest, EmptyListOpensWithNothingToShow) {
  MediaLightboxArgs args;
  args.items = {};
  // Beyond the end of the empty list on purpose; the index must come out as 0.
  args.initial_index = 3;
  int toggles = 0;
  // Captures a local by reference, so this lightbox has to be closed before the test ends.
  args.on_toggle_mark = [&](const std::string&) { ++toggles; };
  args.is_marked_fn = [](const std::string&) { return true; };
  auto lb = MediaLightboxModal::open(app, args).lock();
  ASSERT_TRUE(lb);
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", lb->path()) == "1"; });
  settle(100);
  EXPECT_EQ(lb->current_idx, 0);
  // The owner would answer true for any path, but with no photo there is no path to ask about, so
  // the badge stays empty.
  EXPECT_EQ(opt(lb->lbl_mark_badge, "-text"), "");
  key(lb->path(), "space");
  key(lb->path(), "o");
  EXPECT_EQ(toggles, 0);
  EXPECT_TRUE(opener.opened.empty());
  const std::string msg = item_of_type(lb->canvas, "text");
  // The error text is the sign followed by the file name, and here that name is empty.
  EXPECT_EQ(app.eval(lb->canvas, "itemcget", msg, "-text"), "⚠️ ");
  // This one was not opened through the owner, so the fixture's teardown does not know of it and
  // the test closes it.
  lb->_close_cleanly();
}

TEST_F(LightboxWindowTest, WidgetTreeButtonsAndBindingsAsBuilt) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  const std::string w = lb->path();
  // Frames top to bottom: header, canvas area (the one that grows), button bar, hint line.
  const auto frames = app.call({"pack", "slaves", w}).as_list();
  // Stops before the indexing below if a frame is missing. The list is in packing order, which is
  // the order down the window.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].str(), w + ".hdr");
  EXPECT_EQ(frames[1].str(), w + ".mid");
  EXPECT_EQ(frames[3].str(), w + ".hint");
  EXPECT_NE(app.eval("pack", "info", w + ".mid").find("-expand 1"), std::string::npos);
  EXPECT_EQ(opt(w + ".hdr", "-bg"), "#111827");
  EXPECT_EQ(opt(w + ".hdr", "-relief"), "groove");
  EXPECT_EQ(opt(w + ".hint.text", "-text"),
            "⌨ ← / → Navigate  |  Z: 1:1 Real vs Fit  |  Space: Mark  |  F11: Fullscreen  |  O: External App  |  Esc: Close");
  EXPECT_EQ(opt(w + ".hint.text", "-fg"), "#94A3B8");
  EXPECT_EQ(app.eval("winfo", "class", lb->v_scroll), "TScrollbar");
  EXPECT_EQ(app.eval("winfo", "class", lb->h_scroll), "TScrollbar");
  EXPECT_EQ(opt(lb->v_scroll, "-orient"), "vertical");
  // Fonts go through the alias table; colours are the fixed ones.
  EXPECT_EQ(opt(lb->btn_fs, "-font"), "{DejaVu Sans} 8 bold");
  EXPECT_EQ(opt(lb->lbl_specs, "-font"), "{DejaVu Sans Mono} 9");
  EXPECT_EQ(opt(lb->btn_fs, "-activebackground"), "#334155");
  EXPECT_EQ(opt(lb->btn_zoom, "-bg"), "#0284C7");
  EXPECT_EQ(opt(lb->btn_open_ext, "-text"), "📂 Open in System App (O)");
  EXPECT_EQ(opt(lb->btn_prev, "-text"), "◀ Prev");
  EXPECT_EQ(opt(lb->btn_next, "-text"), "Next ▶");
  EXPECT_EQ(opt(lb->btn_prev, "-cursor"), "hand2");
  const auto bar = app.call({"pack", "slaves", w + ".btm"}).as_list();
  // Six entries with a mark callback present; the mark button is the fourth, between the zoom and
  // the open button.
  ASSERT_EQ(bar.size(), 6u);
  EXPECT_EQ(bar[3].str(), lb->btn_mark);
  EXPECT_EQ(bar[5].str(), w + ".btm.close");
  // Four canvas bindings, ten on the window (Map and Destroy are the window's own life).
  std::set<std::string> on_canvas, on_window;
  // Gathered into sets because the order in which Tk lists bindings carries no meaning here.
  for (const auto& b : app.call({"bind", lb->canvas}).as_list()) on_canvas.insert(b.str());
  for (const auto& b : app.call({"bind", w}).as_list()) on_window.insert(b.str());
  // (Tk lists the sequences in its own short form: <ButtonPress-1> as <Button-1>, <Key-z> as z.)
  EXPECT_EQ(on_canvas, (std::set<std::string>{"<Configure>", "<Double-Button-1>", "<Button-1>", "<B1-Motion>"}));
  // Taken out so that the comparison below is an exact match of the keys a person can press: a
  // missing or an extra one fails.
  on_window.erase("<Map>");
  on_window.erase("<Destroy>");
  EXPECT_EQ(on_window, (std::set<std::string>{"<Key-Left>", "<Key-Right>", "z", "Z", "1", "o", "O", "<Key-F11>",
                                               "<Key-space>", "<Key-Escape>"}));
}

TEST_F(LightboxWindowTest, EscapeEndsTheKeysHandlingInTheLightbox) {
  const std::string a = photo("a.jpg", 900, 700);
  auto lb = open({a}, a);
  ASSERT_TRUE(lb);
  int seen_by_all = 0;
  const std::string counter = app.create_command([&] { ++seen_by_all; });
  // Bindings on "all" come last in Tk's default order, after the window's own. This one would run
  // if the lightbox let the key travel on.
  app("bind", "all", "<Escape>", counter);
  // Full screen first, so that Escape leaves the window alive and only the end of the key's
  // handling is tested.
  key(lb->path(), "F11");
  key(lb->path(), "Escape");
  EXPECT_EQ(seen_by_all, 0);
  EXPECT_TRUE(lb->winfo_exists());
  // The binding holds for the whole app, so it is removed before its command is deleted; in the
  // other order a later Escape would call a command that no longer exists.
  app("bind", "all", "<Escape>", "");
  app.delete_command(counter);
}

TEST_F(LightboxWindowTest, CameraModelFromTheFilesExifEndsTheSpecsLine) {
  vips::VImage im = test::smooth_rgb(1000, 800).copy();
  // libvips keeps an EXIF text as the value followed by a description in brackets. The camera name
  // has to be cut to the part before that bracket, which the last check pins as exactly EOS 5D.
  im.set("exif-ifd0-Model", "EOS 5D (EOS 5D, ASCII, 7 components, 7 bytes)");
  const fs::path p = photos / "camera.jpg";
  im.write_to_file(p.string().c_str());
  auto lb = open({p.string()}, p.string());
  ASSERT_TRUE(lb);
  const std::string specs = opt(lb->lbl_specs, "-text");
  EXPECT_NE(specs.find("  |  📷 EOS 5D"), std::string::npos) << specs;
  EXPECT_EQ(lb->_img_meta.cam, "EOS 5D");
}

TEST_F(LightboxWindowTest, InsideAFrameParentNoTransientButTheGrabIsTaken) {
  app("frame", ".lightbox_host");
  // Packed so that the frame is on the screen: Tk refuses a grab on a window that is not viewable,
  // and the grab must return to this frame after the close.
  app("pack", ".lightbox_host");
  const std::string a = photo("a.jpg", 900, 700);
  MediaLightboxArgs args;
  args.parent = ".lightbox_host";
  args.items = {a};
  auto lb = MediaLightboxModal::open(app, args).lock();
  ASSERT_TRUE(lb);
  // The window is named as a child of its parent, so its path starts with the frame's.
  EXPECT_EQ(lb->path(), ".lightbox_host.kx_lightbox1");
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", lb->path()) == "1"; });
  settle();
  // The parent is a plain frame and not a top-level window, so no transient link is expected.
  EXPECT_EQ(app.eval("wm", "transient", lb->path()), "");
  EXPECT_EQ(app.eval("grab", "current"), lb->path());
  // The same place as with the main window as parent: ninety percent of the 1920 x 1040 work area.
  EXPECT_EQ(app.eval("wm", "geometry", lb->path()), "1728x936+96+52");
  lb->_close_cleanly();
  settle();
  EXPECT_EQ(app.eval("grab", "current"), ".lightbox_host");
  // Removed after the lightbox has closed, since destroying a parent takes its child windows with
  // it.
  app("destroy", ".lightbox_host");
}

TEST_F(LightboxWindowTest, TextsFollowTheOwnersLanguage) {
  const std::string a = photo("a.jpg", 900, 700);
  MediaLightboxArgs args;
  args.items = {a};
  args.lang = "日本語";
  auto lb = MediaLightboxModal::open(app, args).lock();
  ASSERT_TRUE(lb);
  // Compared with the text table rather than with literals, so a reworded translation does not
  // break the test while a text in the wrong language does.
  EXPECT_EQ(app.eval("wm", "title", lb->path()), t_text("日本語", "lb_title"));
  EXPECT_EQ(opt(lb->btn_zoom, "-text"), t_text("日本語", "lb_btn_zoom_100"));
  EXPECT_EQ(opt(lb->btn_fs, "-text"), t_text("日本語", "cur_btn_fullscreen"));
  EXPECT_EQ(opt(lb->path() + ".hint.text", "-text"), t_text("日本語", "lb_hint_bar"));
  // Opened without the owner, so it must be closed here; the fixture would not do it.
  lb->_close_cleanly();
}
