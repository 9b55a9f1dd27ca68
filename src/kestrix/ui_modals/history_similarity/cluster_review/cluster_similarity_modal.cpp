// Before Tk's headers: Xlib defines a `Status` macro that the pool's task states would meet.
#include "kestrix/platform/thread_pool.hpp"

#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"

#include "kestrix/text/cjk_text.hpp"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/least_size.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_model.hpp"
#include "kestrix/cluster_review/scoring/card_caption.hpp"
#include "kestrix/cluster_review/scoring/hand_selection.hpp"
#include "kestrix/cluster_review/scoring/item_score.hpp"
#include "kestrix/cluster_review/scoring/review_ops.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

constexpr const char* HAND_CURSOR = "hand2";
constexpr const char* WHITE = "#FFFFFF";
constexpr const char* AMBER = "#D97706";
// How long a single click waits before it toggles a card; a double click on the same card within
// this time cancels the toggle and opens the preview instead.
constexpr int CLICK_DELAY_MS = 240;
// The instruction's gap on each side beside the counter, and the least width it keeps there.
constexpr int HEADER_INFO_PADX = 12;
constexpr int HEADER_INFO_MIN_W = 260;
// What the least size leaves the card area at the least: a row of cards.
constexpr int REVIEW_CARDS_MIN_W = 320;
constexpr int REVIEW_CARDS_MIN_H = 200;
constexpr const char* HINT_LINE = "⌨ ← / →  |  1-9  |  B  |  F11  |  Enter  |  Esc";

tk::Obj font(int size, bool bold = false, const char* family = "Segoe UI") {
  return FontDesc(family, size, bold ? std::vector<std::string>{"bold"} : std::vector<std::string>{}).to_obj();
}

tk::Obj pad(int a, int b) { return tk::Obj::list({a, b}); }

std::vector<std::string> as_list(const std::set<std::string>& keep) { return {keep.begin(), keep.end()}; }

// The window as the review's view: what the review's runs ask of the interface.
class ModalView final : public ReviewView {
 public:
  // A plain reference is enough because the window owns this object through view_. The review
  // reaches it by the raw pointer state->view, which is therefore set to null when the window is
  // destroyed.
  explicit ModalView(ClusterSimilarityModal& w) : w_(w) {}
  bool winfo_exists() override { return w_.winfo_exists(); }
  void render_current_cluster() override { w_._render_current_cluster(); }
  void set_status(const std::string& text, const std::string& key) override { w_.set_scoring_status(text, key); }
  void set_control_enabled(ReviewControl c, bool on) override { w_.set_control_enabled(c, on); }
  bool control_exists(ReviewControl c) override { return w_.control_exists(c); }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    return w_.ask_yes_no(title, message);
  }
  void show_info(const std::string& title, const std::string& message) override { w_.show_info(title, message); }
  bool open_eyes_value() override { return w_.open_eyes_value(); }
  void set_open_eyes_value(bool value) override { w_.set_open_eyes_value(value); }
  void apply_and_close(bool from_auto) override { w_._apply_and_close(from_auto); }
  void shutdown_workers() override { w_._shutdown_workers(); }
  void grab_release() override { w_.grab_release_now(); }
  void destroy() override { w_.destroy_now(); }

 private:
  ClusterSimilarityModal& w_;
};

}  // namespace

ClusterSimilarityModal::Shared::Shared(ReviewStatePtr review) : state(std::move(review)) {}

ClusterSimilarityModal::Shared::~Shared() = default;

// Turns a cluster into the record handed to the owner. The keep set is passed separately because
// the two ways of closing differ: confirming passes the chosen files, closing passes every item.
// write_xmp is true only for a boolean true in the extras; a missing key or a value of another
// type counts as false.
ClusterDecision cluster_decision_of(const SimilarityCluster& c, std::vector<std::string> keep_set) {
  ClusterDecision d;
  d.cluster_id = c.cluster_id;
  d.media_type = c.media_type;
  d.items = c.items;
  d.keep_set = std::set<std::string>(keep_set.begin(), keep_set.end());
  d.reason = c.reason;
  auto xmp = c.extras.find("write_xmp");
  d.write_xmp = xmp != c.extras.end() && xmp->is_boolean() && xmp->get<bool>();
  if (c.edition_bundles.is_object()) {
    for (auto e = c.edition_bundles.begin(); e != c.edition_bundles.end(); ++e) d.edition_bundles[e.key()] = e.value();
  }
  // Extras that are not an object are replaced by an empty one, so that dst_root can be stored by
  // key. A dst_root set on the cluster wins over an entry of that name in the extras.
  d.extras = c.extras.is_object() ? c.extras : JsonValue::object();
  if (c.dst_root) d.extras["dst_root"] = *c.dst_root;
  return d;
}

// Makes the window and returns only a weak pointer; the strong one given to hold keeps the object
// alive after this function returns. weak_self_ has to be set before construct runs, because
// construct hands copies of it to callbacks.
std::weak_ptr<ClusterSimilarityModal> ClusterSimilarityModal::open(tk::Interp& tk, ClusterReviewArgs args) {
  tk.require_interface_thread();
  std::shared_ptr<ClusterSimilarityModal> w(new ClusterSimilarityModal(tk));
  w->weak_self_ = w;
  try {
    w->construct(std::move(args));
  } catch (...) {
    // A failed construction stops whatever was already started before the window is given up.
    // shared_ is still empty when the failure came early, for example from a missing palette. The
    // view pointer is cleared because view_ goes away with this object.
    if (w->shared_) {
      w->shared_->state->scoring_cancel->set();
      w->shared_->state->view = nullptr;
      w->shared_->thumb_cancel = true;
    }
    w->window_.abandon();
    throw;
  }
  w->window_.hold(w);
  return w;
}

ClusterSimilarityModal::ClusterSimilarityModal(tk::Interp& tk) : tk_(tk), window_(tk) {}

ClusterSimilarityModal::~ClusterSimilarityModal() {
  // Held past the interpreter's end, its timers went with it.
  if (!window_.interpreter_gone()) {
    for (const auto& [fp, id] : _click_after_ids) tk_.after_cancel(id);
  }
  // Repeats the stop of the destroyed hook for an object released without that hook having run. On
  // an ordinary close the picture shutdown is reached from _shutdown_workers, from the hook and
  // from here, so it has to stay harmless when called again.
  if (shared_) {
    shared_->state->scoring_cancel->set();
    shared_->state->view = nullptr;
    shared_->thumb_cancel = true;
    if (shared_->thumbs) shared_->thumbs->shutdown();
  }
}

bool ClusterSimilarityModal::winfo_exists() const { return window_.exists(); }

std::string ClusterSimilarityModal::text(const char* key, const I18nArgs& kwargs) const {
  return t_drawn(lang, key, kwargs);
}

// Reads through t_cfg, so construct must store the palette before the first colour is asked for.
std::string ClusterSimilarityModal::colour(const char* key) const { return std::string(t_cfg->at(key)); }

// ------------------------------------------------------------------------------ construction

void ClusterSimilarityModal::construct(ClusterReviewArgs args) {
  // Refused before a window exists, since all colours of the window are read through this pointer.
  if (args.theme_cfg == nullptr) throw std::invalid_argument("the cluster review window needs a palette");
  parent_ = args.parent.empty() ? "." : args.parent;

  // The top-level window on the parent; its <Destroy> binding is added beside the owner's, never
  // replacing it. Once the window is gone no scoring or picture reaches it.
  tk::ToplevelHooks hooks;
  hooks.destroyed = [this] {
    // The window can be destroyed before the review state is built further down, and then there is
    // nothing to stop.
    if (!shared_) return;
    shared_->state->scoring_cancel->set();
    shared_->state->view = nullptr;
    shared_->thumb_cancel = true;
    if (shared_->thumbs) shared_->thumbs->shutdown();
  };
  path_ = window_.create(parent_, ".kx_cluster_review", std::move(hooks));
  // All buttons and bindings share this one Tcl command and add an action word to it: a script
  // made of cmd_ and " next" arrives in dispatch with a[1] equal to "next".
  cmd_ = window_.command_args([this](const tk::Args& a) {
    dispatch(a);
    return std::string();
  });

  lang = args.lang;
  tk_("wm", "title", path_, text("sim_win_title"));
  t_cfg = args.theme_cfg;
  tk_(path_, "configure", "-background", colour("bg_root"));
  on_finish_callback = std::move(args.on_finish_callback);
  on_open_eyes_changed = std::move(args.on_open_eyes_changed);
  on_auto_isolate_clones = std::move(args.on_auto_isolate_clones);
  // The names of the Tcl variables come from the window path, so two review windows do not share
  // their checkbuttons. With path_ ".a.b" the first one is "::kx_sim_vars_a_b_open_eyes".
  std::string vars = "::kx_sim_vars" + path_;
  std::replace(vars.begin() + 2, vars.end(), '.', '_');
  var_open_eyes = vars + "_open_eyes";
  var_write_xmp = vars + "_write_xmp";
  tk_.set_var(var_open_eyes, args.initial_open_eyes ? 1 : 0);
  tk_.set_var(var_write_xmp, 0);

  // And 7. The shared state (lock, flags, pool); every record gets its scores, captions and
  // keep set, and the review its cluster made of it.
  auto review = std::make_shared<ReviewState>();
  review->lang = lang;
  for (const auto& record : args.clusters) {
    // Null records are skipped here and get no place in the review. For the others origins_ pairs
    // the review's working cluster with the caller's record, which is how sync_records later knows
    // where to write the results back.
    if (!record) continue;
    ReviewClusterPtr c = cluster_review::review_cluster_of(*record);
    review->clusters.push_back(c);
    origins_.emplace_back(std::move(c), record);
  }
  shared_ = std::make_shared<Shared>(review);
  view_ = std::make_unique<ModalView>(*this);
  review->view = view_.get();
  // Captures the interpreter and not the window, so a worker may still post after the window has
  // gone; the posted function itself has to test whether the window exists.
  review->post = [&tk = tk_](std::function<void()> fn) { (void)tk.post(std::move(fn)); };
  // A registry or dialogs object given by the caller is used but not owned. The window makes its
  // own only when none was given, and the raw pointers below then point into the window's own
  // members.
  if (args.registry == nullptr) own_registry_ = std::make_unique<platform::ThreadRegistry>();
  review->registry = args.registry != nullptr ? args.registry : own_registry_.get();
  if (args.dialogs == nullptr) own_dialogs_ = std::make_unique<TkWindowDialogs>(tk_);
  dialogs_ = args.dialogs != nullptr ? args.dialogs : own_dialogs_.get();
  review->on_open_eyes_changed = on_open_eyes_changed;
  if (on_auto_isolate_clones) {
    // On the clone worker: the owner gets records of its own, never the review's clusters.
    review->on_auto_isolate_clones = [owner = on_auto_isolate_clones](const std::vector<ClusterDecision>& decisions,
                                                                      const std::vector<ReviewClusterPtr>& remaining) {
      std::vector<SimilarityCluster> records;
      records.reserve(remaining.size());
      for (const ReviewClusterPtr& c : remaining) records.push_back(cluster_review::similarity_cluster_of(*c));
      owner(decisions, std::move(records));
    };
  }
  review->scorer = std::move(args.scorer);
  review->clone_splitter = std::move(args.clone_splitter);
  review->processor_count = std::move(args.processor_count);
  // Runs after the caller's functions have been stored, so that it sees which of them were
  // supplied.
  install_default_review_seams(*review);
  // The picture pool has to exist before the first render, which uses shared_->thumbs without a
  // null test.
  make_card_thumbs(std::move(args.thumb_tools), args.registry);

  tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", cmd_ + " close");
  // The order of these steps matters. The geometry step sets the minimum size that _build_ui reads
  // back, the widgets must exist before the looks are applied and the page is drawn, and scoring
  // starts last because it reports into the status label and the buttons.
  _calculate_safe_geometry();
  _build_ui();
  tk::apply_classic_looks(tk_, path_, tk::classic_looks_of(*t_cfg));
  _render_current_cluster();
  _start_async_scoring();
}

void ClusterSimilarityModal::grab_release_now() { window_.release_grab(); }

void ClusterSimilarityModal::destroy_now() {
  if (winfo_exists()) tk_("destroy", path_);
}

// Receives all widget commands and key bindings of the window. a[1] is the action and a[2] its
// optional argument; a call without an action and an unknown action both do nothing.
void ClusterSimilarityModal::dispatch(const tk::Args& a) {
  if (a.size() < 2) return;
  const std::string& what = a[1];
  const std::string arg = a.size() > 2 ? a[2] : std::string();
  // Turns a card position into the path that was drawn there. A position beyond the current page
  // is refused, which covers a command from a card of a longer page that has since been replaced.
  auto page_path = [&](std::string& out) {
    const std::size_t pos = static_cast<std::size_t>(std::stoul(arg));
    if (pos >= page_items_.size()) return false;
    out = page_items_[pos];
    return true;
  };
  std::string fp;
  if (what == "close") {
    _on_window_close_safe();
  } else if (what == "escape") {
    _on_sim_escape();
  } else if (what == "fullscreen") {
    _toggle_fullscreen();
  } else if (what == "prev") {
    _prev_cluster();
  } else if (what == "next") {
    _next_cluster();
  } else if (what == "best") {
    _cluster_keep_best();
  } else if (what == "keep_all") {
    _cluster_keep_all();
  } else if (what == "discard_all") {
    _cluster_discard_all();
  } else if (what == "auto_all") {
    _auto_select_best_all();
  } else if (what == "auto_clones") {
    _auto_isolate_recompressed_clones();
  } else if (what == "open_eyes") {
    _on_toggle_open_eyes();
  } else if (what == "confirm") {
    _apply_and_close();
  } else if (what == "return") {
    if (!state().is_auto_selecting.load()) _apply_and_close();
  } else if (what == "digit") {
    _toggle_by_digit(std::stoi(arg));
  } else if (what == "single") {
    if (page_path(fp)) _on_card_single_click(fp);
  } else if (what == "double") {
    if (page_path(fp)) _on_card_double_click(fp);
  } else if (what == "play") {
    if (page_path(fp)) _open_cluster_media_preview(fp);
  } else if (what == "wheel") {
    _on_wheel_scroll(std::stoi(arg));
  } else if (what == "wheel_up") {
    tk_(canvas, "yview", "scroll", -3, "units");
  } else if (what == "wheel_down") {
    tk_(canvas, "yview", "scroll", 3, "units");
  } else if (what == "scrollregion") {
    // Runs whenever the card frame changes size. Without it the canvas would keep its old scroll
    // region, and cards added below could not be reached.
    tk_(canvas, "configure", "-scrollregion", tk_(canvas, "bbox", "all"));
  } else if (what == "canvas_width") {
    // Keeps the embedded frame as wide as the canvas, so the card columns share the visible width
    // instead of shrinking to what they contain.
    tk_(canvas, "itemconfigure", canvas_win_id, "-width", arg);
  } else if (what == "place_info") {
    _place_header_info();
  }
}

// The instruction stands beside the counter while the header row leaves it room for a few words
// a line; otherwise it takes a row of its own under the counter and the buttons, at the bar's
// whole width, so neither it nor the counter is squeezed between the buttons.
void ClusterSimilarityModal::_place_header_info() {
  const std::string top = path_ + ".top_bar";
  const std::string info = top + ".info";
  if (tk_.eval("winfo", "exists", info) != "1") return;
  const long long width = tk_.call({"winfo", "width", top}).as_int();
  // Tk reports a width of 1 until the bar has been laid out; deciding on that would move the
  // instruction to its own row for no reason.
  if (width <= 1) return;
  // Works out what the row leaves for the instruction. With a bar of 1000, margins of 15 a side
  // and 620 taken by the counter and buttons, 1000 - 30 - 620 - 24 gives 326, which is at least
  // 260, so it stays beside. At a width of 900 the result is 226 and it gets its own row.
  long long room = width - 2 * tk::frame_margin(tk_, top);
  for (const std::string* w : {&lbl_counter, &btn_fullscreen, &btn_auto_all, &btn_auto_clones}) room -= tk::packed_width(tk_, *w);
  room -= 2 * HEADER_INFO_PADX;
  const bool beside = room >= HEADER_INFO_MIN_W;
  // The present placement is read from the packer rather than kept in a field. The manager is
  // tested first because pack info raises an error for a widget that is not packed.
  const bool is_beside = tk_.eval("winfo", "manager", info) == "pack" &&
                         tk_.call({"dict", "get", tk_.call({"pack", "info", info}), "-side"}).str() == "left";
  // This method runs on <Configure>, and packing again can cause further <Configure> events.
  // Leaving when nothing would change keeps it from setting itself off again.
  if (beside == is_beside && tk_.eval("winfo", "manager", info) == "pack") return;
  if (beside) {
    // Packed after the counter, and so after the buttons too, the instruction receives only the
    // width they leave over.
    tk_("pack", info, "-side", "left", "-padx", HEADER_INFO_PADX, "-pady", 0, "-fill", "x", "-expand", 1, "-after",
        lbl_counter);
  } else {
    // Ahead of the first button in packing order, the label claims the whole bottom strip before
    // the left and right widgets divide the rest. Packed last it would only get the gap between
    // them.
    tk_("pack", info, "-side", "bottom", "-padx", 0, "-pady", pad(6, 0), "-fill", "x", "-expand", 0, "-before",
        btn_fullscreen);
  }
}

// Runs `fn` on the interface thread soon; dropped when the interpreter no longer takes posts.
// The posted step does not test the window: whoever posts makes that test inside `fn`.
void ClusterSimilarityModal::_safe_ui_call(std::function<void()> fn) { (void)tk_.post(std::move(fn)); }

void ClusterSimilarityModal::_calculate_safe_geometry() {
  // Lets Tk finish pending layout work first, so that the sizes and positions asked for below are
  // current.
  tk_("update", "idletasks");
  // A size of 0 is taken as unknown and replaced by the fallback, so the geometry is never
  // computed from an empty screen.
  auto screen = [&](const char* what, int fallback) {
    const long long v = tk_.call({"winfo", what, path_}).as_int();
    return v == 0 ? fallback : static_cast<int>(v);
  };
  int sw = 0;
  int sh = 0;
  try {
    const WorkRect r =
        get_widget_monitor_work_rect(WidgetRef(tk_, parent_), screen("screenwidth", 1366), screen("screenheight", 768));
    sw = r.width;
    sh = r.height;
  } catch (const std::exception& e) {
    // Without a monitor to measure, the size of the whole screen serves instead, so a failed
    // lookup does not keep the window from opening.
    get_app_logger()->debug("Similarity modal monitor lookup fallback: {}", e.what());
    sw = screen("screenwidth", 1366);
    sh = screen("screenheight", 768);
  }
  const cluster_review::ReviewGeometry g = cluster_review::safe_review_geometry(sw, sh);
  tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, parent_), g.width, g.height, 20));
  tk_("wm", "minsize", path_, g.min_width, g.min_height);
}

void ClusterSimilarityModal::_toggle_fullscreen(std::optional<bool> force_state) {
  // Without a forced state the mode is flipped. Asking for the mode already in force returns at
  // once; entering twice would otherwise overwrite the saved state and geometry with those of the
  // fullscreen window.
  const bool target = force_state ? *force_state : !_is_fullscreen;
  if (target == _is_fullscreen) return;
  try {
    if (target) {
      // X11 keeps "maximised" as the -zoomed attribute rather than a window state.
      const bool zoomed = tk_.eval("wm", "attributes", path_, "-zoomed") == "1";
      _pre_fs_state = zoomed ? "zoomed" : tk_.eval("wm", "state", path_);
      _pre_fs_geometry = tk_.eval("wm", "geometry", path_);
      // The maximised state is taken off before fullscreen is asked for, and _pre_fs_state
      // remembers to put it back.
      if (zoomed) wm_ask("-zoomed", 0);
      wm_ask("-fullscreen", 1);
      // Set only once Tk has accepted the request: an error jumps to the catch below and leaves
      // the flag at its old value. Leaving fullscreen follows the same rule.
      _is_fullscreen = true;
      if (!btn_fullscreen.empty()) tk_(btn_fullscreen, "configure", "-text", text("cur_btn_exit_fullscreen"));
    } else {
      wm_ask("-fullscreen", 0);
      _is_fullscreen = false;
      // The saved geometry goes back after fullscreen is off, and the maximised state comes last,
      // so the geometry request does not follow it and disturb it.
      if (!_pre_fs_geometry.empty()) wm_ask("geometry", _pre_fs_geometry);
      if (_pre_fs_state == "zoomed") wm_ask("-zoomed", 1);
      if (!btn_fullscreen.empty()) tk_(btn_fullscreen, "configure", "-text", text("cur_btn_fullscreen"));
    }
  } catch (const tk::TclError&) {
  }
}

// ------------------------------------------------------------------------------ layout

void ClusterSimilarityModal::_build_ui() {
  const std::string card_bg = colour("card_bg");
  const std::string bg_root = colour("bg_root");
  const std::string text_body = colour("text_body");
  const std::string text_title = colour("text_title");
  const std::string input_bg = colour("input_bg");
  const std::string primary_bg = colour("btn_primary_bg");
  const std::string primary_fg = colour("btn_primary_fg");
  const std::string accent_bg = colour("btn_accent_bg");
  const std::string danger_bg = colour("btn_danger_bg");
  const std::string success = colour("success");
  const std::string warning = colour("warning");
  const std::string card_border = colour("card_border");
  // Shared look of the text buttons on the bars. The last argument is the action word that
  // dispatch compares, so a new button needs a matching branch there.
  auto button = [&](const std::string& w, const char* key, const tk::Obj& f, const std::string& bg,
                    const std::string& fg, int px, int py, const std::string& action) {
    tk_("button", w, "-text", text(key), "-font", f, "-bg", bg, "-fg", fg, "-padx", px, "-pady", py, "-relief",
        "raised", "-bd", 2, "-cursor", HAND_CURSOR, "-command", cmd_ + " " + action);
  };

  const std::string top = path_ + ".top_bar";
  tk_("frame", top, "-bg", card_bg, "-padx", 14, "-pady", 8, "-bd", 1, "-relief", "groove");
  tk_("pack", top, "-fill", "x");
  // The buttons are packed first: when the bar is narrower than its contents, the packer squeezes
  // the widgets packed last, and the information text wraps instead of a button being cut.
  btn_fullscreen = top + ".fullscreen";
  button(btn_fullscreen, "cur_btn_fullscreen", font(8, true), primary_bg, primary_fg, 10, 3, "fullscreen");
  tk_("pack", btn_fullscreen, "-side", "right", "-padx", pad(8, 0));
  btn_auto_all = top + ".auto_all";
  button(btn_auto_all, "sim_btn_auto_all", font(8, true), accent_bg, WHITE, 10, 3, "auto_all");
  tk_("pack", btn_auto_all, "-side", "right");
  btn_auto_clones = top + ".auto_clones";
  button(btn_auto_clones, "sim_btn_auto_clones", font(8, true), AMBER, WHITE, 10, 3, "auto_clones");
  tk_("pack", btn_auto_clones, "-side", "right", "-padx", pad(0, 8));
  // Tab goes through the buttons as they read from the left.
  tk_("raise", btn_auto_all);
  tk_("raise", btn_fullscreen);
  lbl_counter = top + ".counter";
  tk_("label", lbl_counter, "-text", "", "-font", font(10, true), "-fg", accent_bg, "-bg", card_bg);
  tk_("pack", lbl_counter, "-side", "left");
  tk_("label", top + ".info", "-text", keep_cjk_blanks(text("sim_hdr_info")), "-font", font(9), "-fg", text_body, "-bg", card_bg,
      "-anchor", "w", "-justify", "left");
  tk_("pack", top + ".info", "-side", "left", "-padx", HEADER_INFO_PADX, "-fill", "x", "-expand", 1);
  // The text wraps inside the label's own margins (its padding, border and focus ring).
  tk::wrap_to_container(tk_, top + ".info", top + ".info", tk::label_margins(tk_, top + ".info"));
  tk::set_wrapped_text(tk_, top + ".info", keep_cjk_blanks(text("sim_hdr_info")));
  // The leading plus adds the script to the bindings already on the widget instead of replacing
  // them. The counter is watched as well, because a longer counter text takes room from the
  // instruction even when the bar keeps its width.
  tk_("bind", top, "<Configure>", "+" + cmd_ + " place_info");
  tk_("bind", lbl_counter, "<Configure>", "+" + cmd_ + " place_info");

  const std::string sub = path_ + ".sub_bar";
  tk_("frame", sub, "-bg", card_bg, "-padx", 14, "-pady", 4, "-bd", 1, "-relief", "flat");
  tk_("pack", sub, "-fill", "x");
  lbl_scoring_status = sub + ".status";
  tk_("label", lbl_scoring_status, "-text", text("sim_lbl_scoring"), "-font", font(8, true), "-fg", warning, "-bg",
      card_bg);
  chk_open_eyes = sub + ".open_eyes";
  tk_("checkbutton", chk_open_eyes, "-text", text("sim_chk_open_eyes"), "-font", font(8, true), "-fg", text_title,
      "-bg", card_bg, "-selectcolor", input_bg, "-activebackground", card_bg, "-activeforeground", text_title,
      "-variable", var_open_eyes, "-command",
      cmd_ + " open_eyes");
  tk_("pack", chk_open_eyes, "-side", "right");
  chk_write_xmp = sub + ".write_xmp";
  tk_("checkbutton", chk_write_xmp, "-text", text("sim_chk_write_xmp"), "-font", font(8, true), "-fg", text_title,
      "-bg", card_bg, "-selectcolor", input_bg, "-activebackground", card_bg, "-activeforeground", text_title,
      "-variable", var_write_xmp);
  tk_("pack", chk_write_xmp, "-side", "right", "-padx", pad(0, 12));
  // This option was created first but stands at the far right. Tk's Tab order follows the stacking
  // order, so raising it makes Tab reach it after the option on its left.
  tk_("raise", chk_open_eyes);
  // The status is packed after the options and cut with "..." to the room they leave it, so that
  // a long progress text never squeezes them.
  tk_("pack", lbl_scoring_status, "-side", "left");
  tk::fit_beside(tk_, lbl_scoring_status, sub, {chk_open_eyes, chk_write_xmp}, 2 * tk::frame_margin(tk_, sub) + 12);

  const std::string body = path_ + ".body";
  tk_("frame", body, "-bg", bg_root, "-padx", 12, "-pady", 6);
  tk_("pack", body, "-fill", "both", "-expand", 1);
  canvas = body + ".canvas";
  tk_("canvas", canvas, "-bg", input_bg, "-highlightthickness", 1, "-highlightbackground", card_border);
  v_scroll = body + ".v_scroll";
  // Scrollbar and canvas are linked both ways: the bar moves the view, and the canvas reports its
  // position back through -yscrollcommand. The commands are built as Tcl lists, so the widget path
  // stays one word.
  tk_("ttk::scrollbar", v_scroll, "-orient", "vertical", "-command", tk::Obj::list({canvas, "yview"}));
  tk_(canvas, "configure", "-yscrollcommand", tk::Obj::list({v_scroll, "set"}));
  tk_("pack", v_scroll, "-side", "right", "-fill", "y");
  tk_("pack", canvas, "-side", "left", "-fill", "both", "-expand", 1);
  grid_frame = canvas + ".grid_frame";
  tk_("frame", grid_frame, "-bg", input_bg);
  // The item id is kept because the canvas_width action resizes this embedded window through it.
  canvas_win_id = tk_.eval(canvas, "create", "window", 0, 0, "-window", grid_frame, "-anchor", "nw");
  tk_("bind", grid_frame, "<Configure>", cmd_ + " scrollregion");
  tk_("bind", canvas, "<Configure>", cmd_ + " canvas_width %w");
  _bind_scroll_events(canvas);
  _bind_scroll_events(grid_frame);

  // The action and navigation bars stand below the card area but are packed before it: when the
  // window is short, the cards give up their height and the bars keep their buttons.
  const std::string act = path_ + ".act_bar";
  tk_("frame", act, "-bg", card_bg, "-padx", 14, "-pady", 6, "-bd", 1, "-relief", "groove");
  tk_("pack", act, "-side", "bottom", "-fill", "x", "-before", body);
  btn_keep_best = act + ".keep_best";
  button(btn_keep_best, "sim_btn_keep_best", font(9, true), accent_bg, WHITE, 10, 4, "best");
  tk_("pack", btn_keep_best, "-side", "left", "-padx", 3);
  btn_keep_all = act + ".keep_all";
  button(btn_keep_all, "sim_btn_keep_all", font(9, true), primary_bg, primary_fg, 10, 4, "keep_all");
  tk_("pack", btn_keep_all, "-side", "left", "-padx", 3);
  btn_discard_all = act + ".discard_all";
  button(btn_discard_all, "sim_btn_discard_all", font(9, true), danger_bg, WHITE, 10, 4, "discard_all");
  tk_("pack", btn_discard_all, "-side", "left", "-padx", 3);

  const std::string nav = path_ + ".nav_bar";
  tk_("frame", nav, "-bg", bg_root, "-padx", 14, "-pady", 8);
  // Ahead of the action bar in packing order, the navigation bar ends up below it: of the widgets
  // packed to the bottom, the first takes the lowest strip.
  tk_("pack", nav, "-side", "bottom", "-fill", "x", "-before", act);
  btn_prev = nav + ".prev";
  button(btn_prev, "sim_btn_prev", font(9), primary_bg, primary_fg, 12, 4, "prev");
  tk_("pack", btn_prev, "-side", "left");
  btn_next = nav + ".next";
  button(btn_next, "sim_btn_next", font(9), primary_bg, primary_fg, 12, 4, "next");
  tk_("pack", btn_next, "-side", "left", "-padx", 6);
  hint_label = nav + ".hint";
  tk_("label", hint_label, "-text", HINT_LINE, "-font", font(8, false, "Consolas"), "-fg", text_body, "-bg", bg_root);
  tk_("pack", hint_label, "-side", "left", "-padx", 14);
  btn_confirm = nav + ".confirm";
  button(btn_confirm, "sim_btn_confirm", font(10, true), success, WHITE, 18, 4, "confirm");
  tk_("pack", btn_confirm, "-side", "right");

  // The least size shows every bar whole in the window's language, never below the size the
  // screen gave it, with a row of cards between. The instruction and the scoring status hold no
  // width of their own: the instruction moves under the buttons, the status is cut with "...".
  const std::vector<tk::Obj> floor = tk_.call({"wm", "minsize", path_}).as_list();
  // The lower limit passed last is the minimum size that _calculate_safe_geometry has set, which
  // is why that method has to run before this one.
  tk::keep_least_size(tk_, path_, {top, sub, act, nav}, {body}, {REVIEW_CARDS_MIN_W, REVIEW_CARDS_MIN_H}, 0,
                      {floor.at(0).as_int(), floor.at(1).as_int()});

  // Keys on the window itself, so they act whichever of its widgets has the focus.
  tk_("bind", path_, "<Left>", cmd_ + " prev");
  tk_("bind", path_, "<Right>", cmd_ + " next");
  tk_("bind", path_, "<Key-b>", cmd_ + " best");
  tk_("bind", path_, "<Key-B>", cmd_ + " best");
  tk_("bind", path_, "<F11>", cmd_ + " fullscreen");
  tk_("bind", path_, "<Return>", cmd_ + " return");
  // The break ends the handling of this key press, so bindings that would come after this one do
  // not act on the same Escape.
  tk_("bind", path_, "<Escape>", cmd_ + " escape\nbreak");
  // Keys 1 to 9 send positions 0 to 8; a card from the tenth on can only be toggled with the
  // mouse.
  for (int d = 1; d <= 9; ++d) {
    tk_("bind", path_, "<Key-" + std::to_string(d) + ">", cmd_ + " digit " + std::to_string(d - 1));
  }
}

void ClusterSimilarityModal::_on_sim_escape() {
  // In fullscreen the first Escape only leaves that mode; the next one closes the window and with
  // it keeps every copy.
  if (_is_fullscreen) {
    _toggle_fullscreen(false);
    return;
  }
  _on_window_close_safe();
}

void ClusterSimilarityModal::_toggle_by_digit(int idx_0) {
  const std::size_t idx = state().current_idx;
  const auto& clusters = state().clusters;
  if (idx >= clusters.size() || !clusters[idx]) return;
  const std::vector<std::string>& items = clusters[idx]->items;
  // A digit without a card does nothing: with three items, key 5 sends 4, and 4 is not below 3.
  // The sign is tested before the cast, since a negative number would become a huge index.
  if (idx_0 >= 0 && static_cast<std::size_t>(idx_0) < items.size()) {
    _toggle_keep_item(items[static_cast<std::size_t>(idx_0)]);
  }
}

// ------------------------------------------------------------------------------ the page

void ClusterSimilarityModal::_render_current_cluster() {
  // The page is drawn again whenever a card picture arrives: a card's button that had the
  // keyboard focus gets it back in the new page, so Tab goes on from where it was.
  struct KeepFocus {
    tk::Interp& tk;
    std::string had;
    // Runs on every way out of the method, after the new cards exist. Card paths are built from
    // the position, such as ".card2.play", so the focus returns to the same place on the page. Tcl
    // errors are caught here because an exception leaving a destructor during unwinding ends the
    // program.
    ~KeepFocus() {
      try {
        if (!had.empty() && tk.eval("winfo", "exists", had) == "1") tk("focus", had);
      } catch (const tk::TclError&) {
      }
    }
  } focus_kept{tk_, {}};
  // Only a focus inside the card area is remembered, found by its path starting with grid_frame
  // and a dot. A focus elsewhere is not touched, as those widgets survive the redraw.
  if (const std::string had = tk_.eval("focus"); had.rfind(grid_frame + ".", 0) == 0) focus_kept.had = had;
  for (const tk::Obj& child : tk_(std::string("winfo"), std::string("children"), grid_frame).as_list()) {
    tk_("destroy", child);
  }
  // Emptied together with the cards, so that on the early return below no position still leads to
  // a path of the previous page.
  card_widgets.clear();
  page_items_.clear();

  ReviewState& st = state();
  const std::size_t total = st.clusters.size();
  const std::size_t idx = st.current_idx;
  // Told before the cards are built, so the picture pool knows the shown cluster by the time their
  // pictures are requested.
  shared_->thumbs->set_current_idx(idx);
  if (total == 0 || idx >= total || !st.clusters[idx]) {
    tk_(lbl_counter, "configure", "-text", "");
    tk_(btn_prev, "configure", "-state", "disabled");
    tk_(btn_next, "configure", "-state", "disabled");
    return;
  }
  const ReviewClusterPtr record = st.clusters[idx];

  std::vector<std::string> items;
  std::set<std::string> keep;
  std::map<std::string, double> scores;
  std::map<std::string, std::string> captions;
  JsonValue bundles;
  {
    // Takes a snapshot under the lock and draws from the copies. The lock must be gone before
    // sync_records, which takes the same mutex, and it is not held through the many Tk calls that
    // follow.
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    items = record->items;
    keep = record->keep_set;
    scores = record->scores;
    captions = record->meta_cache;
    bundles = record->edition_bundles;
  }
  // Each redraw also writes the shown cluster back to the caller's record, so that record follows
  // the changes without waiting for the window to close.
  sync_records(false);

  tk_(lbl_counter, "configure", "-text",
      text("sim_cluster_cnt", {{"cur", static_cast<long long>(idx + 1)},
                               {"tot", static_cast<long long>(total)},
                               {"n", static_cast<long long>(items.size())}}));
  const bool auto_sel = st.is_auto_selecting.load();
  // Navigation is off at either end and also during an automatic run. In a review of three
  // clusters, index 0 allows only next and index 2 only previous.
  tk_(btn_prev, "configure", "-state", idx > 0 && !auto_sel ? "normal" : "disabled");
  tk_(btn_next, "configure", "-state", idx + 1 < total && !auto_sel ? "normal" : "disabled");

  const int columns = cluster_review::review_columns(items.size());
  for (int c = 0; c < columns; ++c) tk_("grid", "columnconfigure", grid_frame, c, "-weight", 1, "-uniform", "cl_col");

  const std::string best_tag = text("sim_best_tag");
  const std::string card_bg = colour("card_bg");
  const std::string success = colour("success");
  const std::string danger = colour("btn_danger_bg");
  const std::string text_body = colour("text_body");
  // The card commands carry only a position, which page_path looks up here. Taken from the
  // snapshot, the list matches the drawn cards even if the cluster's items change afterwards.
  page_items_ = items;
  for (std::size_t pos = 0; pos < items.size(); ++pos) {
    const std::string& fp = items[pos];
    const cluster_review::GridCell cell = cluster_review::review_cell(pos, columns);
    const bool kept = keep.count(fp) != 0;
    const std::string& state_colour = kept ? success : danger;
    const std::string card = grid_frame + ".card" + std::to_string(pos);
    // Both highlight colours are the same, so the frame shows keep or discard whether or not the
    // card has the focus.
    tk_("frame", card, "-bg", card_bg, "-bd", 2, "-relief", "groove", "-highlightthickness", 3,
        "-highlightbackground", state_colour, "-highlightcolor", state_colour, "-padx", 8, "-pady", 6);
    tk_("grid", card, "-row", cell.row, "-column", cell.column, "-sticky", "nsew", "-padx", 6, "-pady", 6);
    card_widgets.push_back(card);

    std::string header = text(kept ? "sim_badge_keep" : "sim_badge_discard");
    if (cluster_review::shows_best_tag(pos, items, scores)) header += best_tag;
    const std::string hdr = card + ".hdr";
    tk_("label", hdr, "-text", header, "-font", font(9, true), "-fg", state_colour, "-bg", card_bg, "-cursor",
        HAND_CURSOR);
    tk_("pack", hdr, "-pady", pad(0, 4));

    const std::string img = card + ".img";
    fill_card_picture(img, fp);
    tk_("pack", img, "-fill", "both", "-expand", 1, "-pady", 2);

    // An edition without its scoring caption yet is captioned from its record alone.
    std::string caption = cluster_review::card_caption(fp, captions);
    const auto cached = captions.find(fp);
    // An empty cached caption counts as missing. A caption from scoring therefore wins, and the
    // edition record is only consulted without one.
    if (cached == captions.end() || cached->second.empty()) {
      if (const JsonValue* edition = edition_record(bundles, fp)) {
        try {
          caption = get_meta_desc(lang, fp, std::nullopt, edition);
        } catch (const std::exception& e) {
          // A record the caption cannot read keeps the file name; the card still shows.
          std::cerr << "[SIM META PARSE WARNING] Cannot decode '" << fp << "': " << e.what() << "\n" << std::flush;
        }
      }
    }
    const std::string cap = card + ".cap";
    tk_("label", cap, "-text", caption, "-font", font(8), "-fg", text_body, "-bg", card_bg, "-justify", "center",
        "-wraplength", 320);
    tk::set_wrapped_text(tk_, cap, caption);
    tk_("pack", cap, "-pady", 4);

    const std::string play = card + ".play";
    tk_("button", play, "-text", text("sim_btn_open_media"), "-font", font(8, true), "-bg", colour("btn_primary_bg"),
        "-fg", colour("btn_primary_fg"), "-relief", "raised", "-bd", 1, "-padx", 8, "-pady", 2, "-cursor", HAND_CURSOR,
        "-command", cmd_ + " play " + std::to_string(pos));
    tk_("pack", play, "-pady", 2);

    // Tk delivers the first press of a double click as a plain Button-1, so the toggle it starts
    // is delayed and then cancelled by the double action. The right button opens the preview
    // directly. The play button is left out because it has a command of its own.
    for (const std::string& w : {card, hdr, img, cap}) {
      tk_("bind", w, "<Button-1>", cmd_ + " single " + std::to_string(pos));
      tk_("bind", w, "<Double-Button-1>", cmd_ + " double " + std::to_string(pos));
      tk_("bind", w, "<Button-3>", cmd_ + " double " + std::to_string(pos));
      _bind_scroll_events(w);
    }
    _bind_scroll_events(play);
  }

  // Scrolls to the top only when another cluster is shown. A redraw for a new picture or a toggled
  // card keeps the reader's place.
  if (st.last_rendered_idx != static_cast<int>(idx)) {
    st.last_rendered_idx = static_cast<int>(idx);
    _last_rendered_idx = static_cast<long long>(idx);
    tk_(canvas, "yview", "moveto", 0);
  }
}

void ClusterSimilarityModal::_schedule_cluster_redraw() {
  // Gathers requests: five pictures arriving before the posted step runs lead to one redraw. Once
  // the pictures are cancelled no further redraw is scheduled.
  if (_redraw_scheduled || shared_->thumb_cancel.load()) return;
  _redraw_scheduled = true;
  _safe_ui_call([weak = weak_self_] {
    auto w = weak.lock();
    if (!w) return;
    // Cleared before drawing, so a picture that arrives while the page is being built can schedule
    // the next redraw.
    w->_redraw_scheduled = false;
    if (w->winfo_exists()) w->_render_current_cluster();
  });
}

// Bound on every card widget, because Tk sends wheel events to the widget under the pointer and
// not to the canvas behind it. X11 may report the wheel as buttons 4 and 5, other platforms as
// <MouseWheel> with a delta. The plus keeps bindings that are already there.
void ClusterSimilarityModal::_bind_scroll_events(const std::string& widget) {
  tk_("bind", widget, "<MouseWheel>", "+" + cmd_ + " wheel %D");
  tk_("bind", widget, "<Button-4>", "+" + cmd_ + " wheel_up");
  tk_("bind", widget, "<Button-5>", "+" + cmd_ + " wheel_down");
}

void ClusterSimilarityModal::_on_wheel_scroll(int delta) {
  if (delta == 0) return;
  tk_(canvas, "yview", "scroll", cluster_review::wheel_units(delta), "units");
}

void ClusterSimilarityModal::_prev_cluster() {
  // Tested first, so that a key press at the first cluster does not throw away a waiting click.
  // When the move is possible, waiting clicks are cancelled before the index changes, since they
  // belong to the page being left.
  if (!can_go_prev_cluster(state())) return;
  _cancel_pending_clicks();
  if (go_prev_cluster(state())) _render_current_cluster();
}

void ClusterSimilarityModal::_next_cluster() {
  // Follows the same order as _prev_cluster: test, cancel the waiting clicks, then move and draw.
  if (!can_go_next_cluster(state())) return;
  _cancel_pending_clicks();
  if (go_next_cluster(state())) _render_current_cluster();
}

// ------------------------------------------------------------------------------ selection

void ClusterSimilarityModal::_on_card_single_click(const std::string& fp) {
  // Once the result has been handed over, a click must not change the selection any more.
  if (state().finish_dispatched.load()) return;
  // A timer still waiting for this file is replaced, so there is at most one per path and an
  // earlier click cannot toggle the card a second time.
  if (auto it = _click_after_ids.find(fp); it != _click_after_ids.end()) {
    tk_.after_cancel(it->second);
    _click_after_ids.erase(it);
  }
  // The index is remembered with the click, so the delayed step can tell whether the same cluster
  // is still shown.
  const std::size_t expected = state().current_idx;
  const std::uint64_t id = tk_.after(CLICK_DELAY_MS, [weak = weak_self_, fp, expected] {
    if (auto w = weak.lock()) w->_execute_debounced_toggle(fp, expected);
  });
  // An id of 0 is not stored, so the map holds only timers that can be cancelled.
  if (id != 0) _click_after_ids[fp] = id;
}

void ClusterSimilarityModal::_execute_debounced_toggle(const std::string& fp, std::optional<std::size_t> expected_idx) {
  // The timer has fired, so its id goes first; a later cancel must not act on a used one.
  _click_after_ids.erase(fp);
  if (!winfo_exists()) return;
  // A click made in cluster 2 is dropped if cluster 3 is shown when the timer fires, for instance
  // after the review moved on by itself.
  if (expected_idx && state().current_idx != *expected_idx) return;
  _toggle_keep_item(fp);
}

void ClusterSimilarityModal::_on_card_double_click(const std::string& fp) {
  // Takes back the toggle that the first press of this double click has started, so opening the
  // preview leaves the selection as it was.
  if (auto it = _click_after_ids.find(fp); it != _click_after_ids.end()) {
    tk_.after_cancel(it->second);
    _click_after_ids.erase(it);
  }
  _open_cluster_media_preview(fp);
}

void ClusterSimilarityModal::_cancel_pending_clicks() {
  const auto pending = _click_after_ids;
  for (const auto& [fp, id] : pending) tk_.after_cancel(id);
  _click_after_ids.clear();
}

void ClusterSimilarityModal::_toggle_keep_item(const std::string& fp) {
  // Draws again only when the operation reports true; a refused toggle costs no redraw. Keeping
  // all and discarding all work the same way.
  if (toggle_review_keep(state(), fp)) _render_current_cluster();
}

void ClusterSimilarityModal::_cluster_keep_all() {
  if (keep_all_of_shown(state())) _render_current_cluster();
}

void ClusterSimilarityModal::_cluster_discard_all() {
  if (discard_all_of_shown(state())) _render_current_cluster();
}

// ------------------------------------------------------------------------------ scoring and automatic runs

void ClusterSimilarityModal::_on_toggle_open_eyes() { on_toggle_open_eyes(review_state()); }
// The runs receive the review state and not the window. They come back through its view pointer,
// which is null once the window is gone.
void ClusterSimilarityModal::_start_async_scoring() { start_async_scoring(review_state()); }
void ClusterSimilarityModal::_cluster_keep_best() { cluster_keep_best(review_state()); }
void ClusterSimilarityModal::_auto_select_best_all() { auto_select_best_all(review_state()); }
void ClusterSimilarityModal::_auto_isolate_recompressed_clones() { auto_isolate_recompressed_clones(review_state()); }

void ClusterSimilarityModal::set_scoring_status(const std::string& status, const std::string& palette_key) {
  tk_(lbl_scoring_status, "configure", "-fg", colour(palette_key.c_str()));
  // Goes through the fitting helper rather than setting -text, so that a new status is again cut
  // to the room beside the options.
  tk::set_fitted_text(tk_, lbl_scoring_status, status);
}

std::string ClusterSimilarityModal::control_widget(ReviewControl control) const {
  switch (control) {
    case ReviewControl::btn_auto_all: return btn_auto_all;
    case ReviewControl::btn_auto_clones: return btn_auto_clones;
    case ReviewControl::btn_keep_best: return btn_keep_best;
    case ReviewControl::btn_keep_all: return btn_keep_all;
    case ReviewControl::btn_discard_all: return btn_discard_all;
    case ReviewControl::btn_prev: return btn_prev;
    case ReviewControl::btn_next: return btn_next;
    case ReviewControl::btn_confirm: return btn_confirm;
    case ReviewControl::chk_open_eyes: return chk_open_eyes;
    case ReviewControl::chk_write_xmp: return chk_write_xmp;
  }
  // Reached only for a value outside the enumeration. The empty name is what control_exists takes
  // as absent, which also covers a control that has not been built yet.
  return {};
}

// Tk raises an error here when the widget is gone, so a caller that may come late should ask
// control_exists first.
void ClusterSimilarityModal::set_control_enabled(ReviewControl control, bool enabled) {
  tk_(control_widget(control), "configure", "-state", enabled ? "normal" : "disabled");
}

bool ClusterSimilarityModal::control_exists(ReviewControl control) const {
  const std::string w = control_widget(control);
  if (w.empty()) return false;
  try {
    return tk_.eval("winfo", "exists", w) == "1";
  } catch (const tk::TclError&) {
    return false;
  }
}

bool ClusterSimilarityModal::ask_yes_no(const std::string& title, const std::string& message) {
  return dialogs_->ask_yes_no(path_, title, message);
}

void ClusterSimilarityModal::show_info(const std::string& title, const std::string& message) {
  dialogs_->show_info(path_, title, message);
}

bool ClusterSimilarityModal::open_eyes_value() const {
  try {
    const std::string v = tk_.get_var(var_open_eyes);
    // Any value other than empty and "0" counts as on, and a variable that cannot be read counts
    // as off.
    return !v.empty() && v != "0";
  } catch (const tk::TclError&) {
    return false;
  }
}

void ClusterSimilarityModal::set_open_eyes_value(bool value) { tk_.set_var(var_open_eyes, value ? 1 : 0); }

void ClusterSimilarityModal::sync_records(bool all) {
  ReviewState& st = state();
  // The lock is taken here, so no caller may hold it already. With `all` every cluster the window
  // was opened with is written back, otherwise only the one shown now.
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  const ReviewClusterPtr shown = st.current_idx < st.clusters.size() ? st.clusters[st.current_idx] : nullptr;
  for (const auto& [c, record] : origins_) {
    if (all || c == shown) cluster_review::write_back(*c, *record);
  }
}

// ------------------------------------------------------------------------------ closing

void ClusterSimilarityModal::_shutdown_workers() {
  // The cancel flags are set first, so running work can notice them while the lightbox and the
  // waiting clicks are being cleared away.
  shared_->state->scoring_cancel->set();
  shared_->thumb_cancel = true;
  close_active_lightbox("Lightbox cleanup fallback: {}");
  _cancel_pending_clicks();
  // Queued tasks are dropped, pending and cached pictures emptied; nothing here waits.
  shared_->thumbs->shutdown();
}

void ClusterSimilarityModal::finish_window(std::vector<ClusterDecision> hand_back) {
  // Reached by whichever of closing and confirming was first to set finish_dispatched, and called
  // without cluster_lock, which sync_records takes. The caller's records are brought up to date
  // before the callback can read them.
  sync_records(true);
  _shutdown_workers();
  // Copied to a local, so the call after the window's destruction does not depend on the member.
  ClusterFinishFn callback = on_finish_callback;
  if (winfo_exists()) {
    window_.release_grab();
    tk_("destroy", path_);  // may schedule this object's release; `this` stays valid in this call
  }
  // On the interface thread, right after the window is gone; the owner starts its own thread.
  if (callback) callback(std::move(hand_back));
}

void ClusterSimilarityModal::_on_window_close_safe() {
  ReviewState& st = state();
  st.scoring_cancel->set();
  bool first = false;
  std::vector<ClusterDecision> hand_back;
  {
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    // The flag is tested and set under the lock, so a close and a confirm cannot both hand back a
    // result; the second one finds it set and returns.
    if (!st.finish_dispatched.load()) {
      st.finish_dispatched = true;
      first = true;
      // Closed without confirming: every copy of every cluster is kept.
      for (const ReviewClusterPtr& c : st.clusters) {
        // The review's own keep set is widened too, because finish_window writes it back to the
        // caller's records. A cluster of a, b and c with only a marked thus comes back with all
        // three, both in the record and in the decision.
        c->keep_set = std::set<std::string>(c->items.begin(), c->items.end());
        hand_back.push_back(cluster_decision_of(cluster_review::similarity_cluster_of(*c), c->items));
      }
    }
  }
  if (!first) return;
  // Called only after the block above has released the lock, which finish_window needs again
  // through sync_records.
  finish_window(std::move(hand_back));
}

void ClusterSimilarityModal::_apply_and_close(bool from_auto) {
  ReviewState& st = state();
  // During an automatic run only the run itself may finish the review; a confirm from the user is
  // ignored until it ends.
  if (st.is_auto_selecting.load() && !from_auto) return;
  bool write_xmp_flag = false;
  try {
    // Read before the lock is taken, so no Tk call happens under it. A variable that cannot be
    // read leaves the flag false.
    write_xmp_flag = tk_.get_var(var_write_xmp) == "1";
  } catch (const tk::TclError&) {
  }
  bool first = false;
  std::vector<ClusterDecision> hand_back;
  {
    std::lock_guard<std::mutex> lock(st.cluster_lock);
    if (!st.finish_dispatched.load()) {
      st.finish_dispatched = true;
      first = true;
      for (const ReviewClusterPtr& c : st.clusters) {
        // The flag travels inside the extras, which is where cluster_decision_of looks for it.
        // Extras of another type are replaced by an empty object first, so the key can be stored.
        if (!c->extras.is_object()) c->extras = JsonValue::object();
        c->extras["write_xmp"] = write_xmp_flag;
        // The keep set goes out as it stands, so a cluster with every item discarded is handed
        // back with an empty one.
        hand_back.push_back(cluster_decision_of(cluster_review::similarity_cluster_of(*c), as_list(c->keep_set)));
      }
    }
  }
  if (!first) return;
  finish_window(std::move(hand_back));
}

}  // namespace kestrix
