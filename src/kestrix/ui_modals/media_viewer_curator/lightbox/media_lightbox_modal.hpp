#pragma once
// The full-size photo viewer that the review windows open over themselves: one photo of a list
// at a time, fitted to the window or at 1:1 pixels with drag panning, previous/next, full screen,
// the owner's mark of the photo (a badge, and a toggle the owner carries out), opening the photo
// in the desktop's viewer, and a close that hands the input grab and the focus back to the owner.
//
// The window owns its C++ object: open() hands the owner a weak reference, which expires once
// the window is gone (the object is released after its <Destroy>, or with the interpreter), so
// no later timer, post or owner call reaches a dead window. Interface thread only; everything,
// the decode included, runs there synchronously.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"

namespace kestrix {

// What the owner hands the lightbox (the owners name every field).
struct MediaLightboxArgs {
  std::string parent = ".";        // the owner window; the lightbox is a top-level child of it
  std::vector<std::string> items;  // the photos, in display order
  double initial_index = 0;        // index in `items` of the photo shown first (truncated, clamped)
  const Palette* theme_cfg = nullptr;  // the owner's theme, kept but not drawn with
  std::string lang = "English";
  std::function<bool(const std::string&)> is_marked_fn;    // whether the owner marks a path
  std::function<void(const std::string&)> on_toggle_mark;  // asks the owner to flip its mark
  std::function<void()> on_close_cb;                       // told once the window has closed
};

// Measurements of the photo shown; `filled` once it has been decoded and measured.
struct LightboxImageMeta {
  bool filled = false;
  int w = 0;
  int h = 0;
  bool is_thumb = false;
  std::string sz;
  std::string cam;
};

class MediaLightboxModal {
 public:
  // Builds, places and shows the window with its first photo; the grab and the keyboard focus
  // follow when the window is first mapped. Throws what a construction step throws (a bad start
  // index, a toolkit error, an error of is_marked_fn); the window is then removed again.
  static std::weak_ptr<MediaLightboxModal> open(tk::Interp& tk, MediaLightboxArgs args);

  ~MediaLightboxModal();
  MediaLightboxModal(const MediaLightboxModal&) = delete;
  MediaLightboxModal& operator=(const MediaLightboxModal&) = delete;

  const std::string& path() const { return path_; }
  // False once the window has been destroyed.
  bool winfo_exists() const;

  // State, in the order the constructor sets it.
  std::string _parent_win;
  std::string lang;
  const Palette* t_cfg = nullptr;
  std::vector<std::string> items;
  int current_idx = 0;
  std::function<bool(const std::string&)> is_marked_fn;
  std::function<void(const std::string&)> on_toggle_mark;
  std::function<void()> on_close_cb;
  bool _zoom_100 = false;
  bool _is_fullscreen = false;
  std::string _pre_fs_geometry;
  std::string _pre_fs_state = "normal";
  std::shared_ptr<const RgbaImage> _decoded_img;  // the upright RGB photo, full size
  std::string _tk_img;                            // the photo image on the canvas ("" for none)
  std::string _loaded_path;
  LightboxImageMeta _img_meta;
  std::uint64_t _render_after_id = 0;  // the pending redraw timer (0 for none)

  // Widgets (paths); btn_mark is "" when there is no mark callback.
  std::string lbl_file, btn_fs, lbl_mark_badge, lbl_res_badge, lbl_specs, canvas, v_scroll, h_scroll;
  std::string btn_prev, btn_next, btn_zoom, btn_mark, btn_open_ext;

  // Window state and the owner's mark.
  std::string _on_escape();
  void _toggle_fullscreen(std::optional<bool> force_state = std::nullopt);
  void _toggle_current_mark();
  void _open_current_external();
  void _refresh_mark_badge();
  void _close_cleanly();

  // Navigation.
  void _prev_image();
  void _next_image();

  // Loading and drawing.
  void _load_current_image();
  void _render_canvas_image();
  void _schedule_redraw();
  void _toggle_zoom();
  void _on_pan_start(int x, int y);
  void _on_pan_move(int x, int y);

  // Renders that reached the drawing of a photo or of the error text, counted over the process
  // (tests compare it before and after).
  static std::uint64_t renders_drawn();

 private:
  explicit MediaLightboxModal(tk::Interp& tk);
  void construct(MediaLightboxArgs args);
  void place_window();
  void _build_ui();
  void bind_window_key(const char* sequence, std::function<void()> fn);
  std::string command(std::function<void()> fn);
  std::string command_args(tk::CommandFn fn);
  void cancel_redraw();
  void delete_photo_image();
  std::string window_state();
  std::string text(const char* key) const;

  tk::Interp& tk_;
  std::string path_;
  std::weak_ptr<MediaLightboxModal> weak_self_;
  // The window's hold on its object; last: its commands go right after the destructor's body.
  tk::OwnedToplevel window_;
};

}  // namespace kestrix
