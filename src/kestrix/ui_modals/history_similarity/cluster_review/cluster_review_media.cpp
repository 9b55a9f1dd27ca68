// The cluster review window's card pictures and media preview: the Tk side of the card pictures
// (photo images made and deleted on the interface thread, the three contents of a card's image
// label), the photo lightbox over the cluster's photos with the keep mark, the desktop's opener
// for every other file, and the fullscreen requests to the window manager.

// Before Tk's headers: Xlib defines a `Status` macro that the pool's task states would meet.
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/platform/thread_registry.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"

namespace kestrix {

namespace {

constexpr const char* IMAGE_BG = "#0F172A";
constexpr const char* HAND_CURSOR = "hand2";
constexpr const char* PENDING_TEXT = "⏳ ...";

}  // namespace

// Builds the window's side of the card picture pool. The callbacks hold the interpreter by
// reference or the window through a weak pointer, so the pool never keeps a closed window's object
// alive. Needs shared_ and path_ to be set, and must run before the first page is drawn, because
// each card asks shared_->thumbs for its picture.
void ClusterSimilarityModal::make_card_thumbs(cluster_review::CardPictureTools tools,
                                              platform::ThreadRegistry* registry) {
  cluster_review::CardThumbWindow w;
  tk::Interp& tk = tk_;
  w.safe_ui_call = [&tk](std::function<void()> fn) { (void)tk.post(std::move(fn)); };
  w.exists = [weak = weak_self_] {
    auto self = weak.lock();
    return self && self->winfo_exists();
  };
  w.schedule_redraw = [weak = weak_self_] {
    if (auto self = weak.lock()) self->_schedule_cluster_redraw();
  };
  // Returns a copy taken under cluster_lock, so the caller can walk it without holding the lock. A
  // released window, an index past the end and an empty cluster slot all give an empty list.
  w.shown_items = [weak = weak_self_]() -> std::vector<std::string> {
    auto self = weak.lock();
    if (!self) return {};
    ReviewState& st = self->state();
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    if (st.current_idx >= st.clusters.size() || !st.clusters[st.current_idx]) return {};
    return st.clusters[st.current_idx]->items;
  };
  // The count sits behind a shared pointer so that copies of the callback go on with the same
  // numbering; a repeated name would replace a photo still in use. With path_ ".a.b" the first
  // image is "kx_simthumb_a_b_1" and the next ends in "_2".
  auto counter = std::make_shared<std::uint64_t>(0);
  std::string prefix = "kx_simthumb" + path_;
  std::replace(prefix.begin(), prefix.end(), '.', '_');
  w.make_image = [&tk, counter, prefix](const RgbaImage& picture) {
    const RgbaImage rgba = to_rgba(picture);
    const std::string name = prefix + "_" + std::to_string(++*counter);
    tk.put_photo_rgba(name, rgba.width, rgba.height, rgba.rgba.data());
    return name;
  };
  w.delete_image = [&tk](const std::string& name) {
    // A dying interpreter takes its images with it. Otherwise Tk raises an error for a name it no
    // longer knows, and that error is dropped because nothing is left to delete.
    if (tk.dying()) return;
    try {
      tk("image", "delete", name);
    } catch (const tk::TclError&) {
    }
  };
  if (registry != nullptr) {
    w.run_elsewhere = [registry](std::function<void()> fn) {
      return registry->start_unslotted("SimThumbPoolClose", [fn = std::move(fn)](const platform::Event&) { fn(); });
    };
  }
  shared_->thumbs = cluster_review::CardThumbs::create(std::move(w), std::move(tools));
  shared_->thumbs->max_cache_size = static_cast<std::size_t>(max_cache_size);
}

std::optional<std::string> ClusterSimilarityModal::_get_card_thumb_nonblocking(const std::string& path) {
  return shared_->thumbs->_get_card_thumb_nonblocking(path);
}

void ClusterSimilarityModal::fill_card_picture(const std::string& label, const std::string& fp) {
  // The pending test below comes after this request, so it sees the state the request left. The
  // height of 10 is given only with text, where Tk counts lines; for a label with an image the
  // same option would mean pixels.
  const std::optional<std::string> image = _get_card_thumb_nonblocking(fp);
  if (image) {
    tk_("label", label, "-bg", IMAGE_BG, "-cursor", HAND_CURSOR, "-image", *image);
  } else if (shared_->thumbs->is_pending(fp)) {
    tk_("label", label, "-bg", IMAGE_BG, "-cursor", HAND_CURSOR, "-text", PENDING_TEXT, "-fg", colour("warning"),
        "-height", 10);
  } else {
    tk_("label", label, "-bg", IMAGE_BG, "-cursor", HAND_CURSOR, "-text", text("sim_preview_unavail"), "-fg",
        colour("text_body"), "-height", 10);
  }
}

// ------------------------------------------------------------------------------ the preview

bool ClusterSimilarityModal::_is_kept(const std::string& p) const {
  // Looks at the cluster shown now, not at the one shown when a lightbox was opened, and answers
  // false when no cluster is shown.
  ReviewState& st = state();
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  if (st.current_idx >= st.clusters.size() || !st.clusters[st.current_idx]) return false;
  return st.clusters[st.current_idx]->keep_set.count(p) != 0;
}

void ClusterSimilarityModal::_clear_lb_ref() { _active_lightbox.reset(); }

// Closes the lightbox if it is still there and forgets it in either case. An exception from
// closing is only logged, so shutdown can go on; `fallback` is the log format and its {} receives
// the error text.
void ClusterSimilarityModal::close_active_lightbox(const char* fallback) {
  if (auto lb = _active_lightbox.lock()) {
    try {
      if (lb->winfo_exists()) lb->_close_cleanly();
    } catch (const std::exception& e) {
      get_app_logger()->debug(fmt::runtime(fallback), e.what());
    }
  }
  _active_lightbox.reset();
}

void ClusterSimilarityModal::_open_cluster_media_preview(const std::string& fp) {
  const std::string ext = file_extension(fp);
  std::optional<std::vector<std::string>> items;
  {
    // The items are copied so that the lock ends with this block. The lightbox asks _is_kept for
    // its marks, which takes the same mutex, and a std::mutex locked twice on one thread would
    // hang the interface.
    ReviewState& st = state();
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    if (st.current_idx < st.clusters.size() && st.clusters[st.current_idx]) items = st.clusters[st.current_idx]->items;
  }
  if (IMAGE_EXTS.count(ext) == 0 || !items) {
    open_external_media(fp);
    return;
  }
  std::vector<std::string> img_items;
  for (const std::string& item : *items) {
    if (IMAGE_EXTS.count(file_extension(item)) != 0) img_items.push_back(item);
  }
  // Makes sure the opened file is in the list. With items a.jpg, b.mp4 and c.jpg and a click on
  // c.jpg, the list is a.jpg, c.jpg and the start index is 1. A photo the cluster does not hold
  // goes to the front and is shown at index 0.
  if (img_items.empty()) img_items.push_back(fp);
  std::size_t at = 0;
  auto it = std::find(img_items.begin(), img_items.end(), fp);
  if (it == img_items.end()) {
    img_items.insert(img_items.begin(), fp);
  } else {
    at = static_cast<std::size_t>(it - img_items.begin());
  }
  // The earlier lightbox is closed before the new one is stored, because its close callback runs
  // _clear_lb_ref, which would otherwise drop the reference to the new one.
  close_active_lightbox("Cluster preview lightbox close fallback: {}");

  MediaLightboxArgs a;
  a.parent = path_;
  a.items = std::move(img_items);
  a.initial_index = static_cast<double>(at);
  a.theme_cfg = t_cfg;
  a.lang = lang;
  a.is_marked_fn = [weak = weak_self_](const std::string& p) {
    auto self = weak.lock();
    return self && self->_is_kept(p);
  };
  a.on_toggle_mark = [weak = weak_self_](const std::string& p) {
    if (auto self = weak.lock()) self->_toggle_keep_item(p);
  };
  a.on_close_cb = [weak = weak_self_] {
    if (auto self = weak.lock()) self->_clear_lb_ref();
  };
  // A failure here reaches the caller (the click or button handler's report on standard error).
  _active_lightbox = MediaLightboxModal::open(tk_, std::move(a));
}

// ------------------------------------------------------------------------------ fullscreen

void ClusterSimilarityModal::wm_ask(const char* what, const tk::Obj& value) {
  // Each request is noted before Tk sees it, so wm_asked also holds one that Tk then refuses.
  // Geometry is a wm subcommand of its own; other names go out as attributes, so "-fullscreen"
  // with 1 becomes wm attributes, the window path, -fullscreen 1.
  wm_asked.push_back({what, value.str()});
  if (std::string(what) == "geometry") {
    tk_("wm", "geometry", path_, value);
  } else {
    tk_("wm", "attributes", path_, what, value);
  }
}

}  // namespace kestrix
