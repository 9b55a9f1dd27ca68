// The curator window's view list, catalog facets, loading of the active view and its facet step:
// the collecting is done by curator_views/, these methods feed it the window's state and apply
// its results to the controls.

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/curator/curator_views/curator_view_sources.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
// (the modal, with its thread pool, before the toolkit headers)
#include "kestrix/tk/text_fit.hpp"

namespace kestrix {

namespace {

std::string process_cwd() {
  char buf[4096];
  // getcwd returns null when the path does not fit the buffer or the directory is gone; the root
  // stands in then.
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("/");
}

tk::Obj list_obj(const std::vector<std::string>& items) {
  std::vector<tk::Obj> objs;
  objs.reserve(items.size());
  for (const auto& s : items) objs.emplace_back(s);
  return tk::Obj::list(objs);
}

}  // namespace

// Filled anew on each call, so a changed folder or working directory counts from the next load on.
CuratorViewFolders DocumentCuratorModal::view_folders() const {
  CuratorViewFolders f;
  f.dst_root = dst_root;
  f.docs_dir = docs_dir;
  f.quarantine_dir = quarantine_dir;
  f.messengers_dir = messengers_dir;
  f.exts = supported_exts;
  f.cwd = process_cwd();
  return f;
}

void DocumentCuratorModal::_discover_sessions(const std::string& extra_manifest) {
  sessions_map = curator_discover_sessions(lang, dst_root, log_dir, extra_manifest, process_cwd());
}

std::string DocumentCuratorModal::_resolve_catalog_db_path() {
  return curator_catalog_path(dst_root, app.settings.var_coll_suffix.get(), app.settings.var_client_name.get());
}

void DocumentCuratorModal::_load_catalog_facets() {
  // The three keys exist even when a dry run returns early; the lists then offer just their "all"
  // entry.
  _catalog_facets = {{"years", {}}, {"locations", {}}, {"cameras", {}}};
  if (app.settings.var_dry_run.get()) return;
  const CatalogFacets f = curator_load_catalog_facets(_resolve_catalog_db_path(), false);
  _catalog_facets = {{"years", f.years}, {"locations", f.locations}, {"cameras", f.cameras}};
}

void DocumentCuratorModal::_collect_event_matched_lowres() {
  CuratorEventSources src;
  src.quarantine_dir = quarantine_dir;
  src.messengers_dir = messengers_dir;
  // Passed as a function, so the path is worked out only if the collector asks for it.
  src.resolve_catalog = [this] { return _resolve_catalog_db_path(); };
  src.extract_date = [](const std::string& p) { return transfer::_extract_date_robust(p, nullptr); };
  src.signature = event_signature_for_test;
  std::vector<std::string> found = curator_event_matched_lowres(src);
  // Appends to the list, so the caller has to clear it first, as _load_files_from_filter does.
  file_list.insert(file_list.end(), found.begin(), found.end());
}

std::string DocumentCuratorModal::combo_text(const std::string& combo) const {
  if (combo.empty()) return {};
  try {
    return tk_.eval(combo, "get");
  } catch (const tk::TclError&) {
    return {};
  }
}

std::string DocumentCuratorModal::combo_choice(const std::string& combo) const {
  if (combo.empty()) return {};
  try {
    const std::string idx = tk_.eval(combo, "current");
    // Index 0 is the "all" entry and a negative index means the text is not in the list; both
    // count as no choice and give an empty string. With "all", 2020, 2021 in the list, index 2
    // gives "2021".
    if (!idx.empty() && idx != "0" && idx[0] != '-') return tk_.eval(combo, "get");
  } catch (const tk::TclError&) {
  }
  return {};
}

CuratorFacetChoices DocumentCuratorModal::read_facet_choices() const {
  CuratorFacetChoices c;
  // The type list shows translated labels, so the shown label is looked up in _facet_type_map for
  // its kind. No match leaves the kind at its default.
  const std::string type_text = combo_text(combo_facet_type);
  for (const auto& [label, kind] : _facet_type_map) {
    if (label == type_text) {
      c.kind = kind;
      break;
    }
  }
  c.year = combo_choice(combo_facet_year);
  c.location = combo_choice(combo_facet_loc);
  c.camera = combo_choice(combo_facet_cam);
  // Outer blanks go and case is folded, so "  Lisboa " searches for "lisboa".
  if (!var_facet_search.empty()) c.search = unicode_lower(trim_ascii(tk_.get_var(var_facet_search)));
  return c;
}

// Loads the chosen view from scratch and brings title, buttons, facet lists and grid in line with
// it. The library view gets the facet choices while collecting; the other views are collected
// whole and narrowed in _apply_active_view_facets.
void DocumentCuratorModal::_load_files_from_filter() {
  file_list.clear();
  // Marks do not outlive a reload, so an action cannot reach items of the previous view.
  selected_files.clear();
  const std::string mode = current_view_key();
  const bool library = mode == CURATOR_LIBRARY_VIEW;
  const CuratorFacetChoices choices = read_facet_choices();
  const CuratorViewFolders folders = view_folders();
  if (library) {
    file_list = curator_library_items(folders, _resolve_catalog_db_path(), choices);
  } else if (mode == "event_low_res") {
    _collect_event_matched_lowres();
  } else if (mode.size() >= 6 && mode.compare(mode.size() - 6, 6, ".jsonl") == 0) {
    // A key ending in .jsonl names a session manifest. The length test comes first because a
    // shorter key would make the start position wrap round and compare throw.
    file_list = curator_session_items(folders, mode);
  } else {
    file_list = curator_folder_view_items(folders, mode);
  }
  if (!lbl_hdr_title.empty() && winfo_exists()) {
    tk::set_wrapped_text(tk_, lbl_hdr_title, text(library ? "cur_hdr_title_library" : "cur_hdr_title"));
  }
  if (!btn_restore.empty() && winfo_exists()) {
    if (library && is_packed(btn_restore)) tk_("pack", "forget", btn_restore);
    for (const std::string* b : {&btn_to_docs, &btn_to_lowres, &btn_to_hygiene}) {
      if (b->empty()) continue;
      // Packing a packed button again would move it to the end of the order. From the right, the
      // first one packed stands outermost.
      if (!is_packed(*b)) {
        tk_("pack", *b, "-in", btm_actions_, "-side", "right", "-padx", tk::Obj::list({4, 0}));
      }
      tk_(*b, "configure", "-state", "normal", "-cursor", "hand2");
    }
    if (!library) {
      if (!is_packed(btn_restore)) {
        tk_("pack", btn_restore, "-in", btm_actions_, "-side", "right", "-padx", tk::Obj::list({6, 0}));
      }
      tk_(btn_restore, "configure", "-state", "normal", "-cursor", "hand2");
    }
  }
  // A running action keeps its controls locked until its result step.
  if (_action_running) set_action_controls(true);
  // This step may shorten file_list, so it runs before the counter, the scroll region and the grid
  // read it.
  _apply_active_view_facets(mode);
  if (!canvas.empty()) tk_(canvas, "yview", "moveto", 0.0);
  _update_counter_label();
  _update_scroll_region();
  render_visible_grid();
  ++view_loads_done;
}

void DocumentCuratorModal::set_facet_list(const std::string& combo, const char* all_key,
                                          const std::vector<std::string>& values) {
  if (combo.empty()) return;
  // Read before the values change, because the index of the choice depends on the old list.
  const std::string taken = combo_choice(combo);
  std::vector<std::string> all{text(all_key)};
  all.insert(all.end(), values.begin(), values.end());
  tk_(combo, "configure", "-values", list_obj(all));
  const bool offered = !taken.empty() && std::find(values.begin(), values.end(), taken) != values.end();
  // A choice survives only if the new view offers it: with 2021 taken and only 2019 and 2020 on
  // offer, the list falls back to "all". Setting the text from code raises no ComboboxSelected
  // event, so no second load starts.
  tk_(combo, "set", offered ? taken : all.front());
}

void DocumentCuratorModal::_apply_active_view_facets(const std::string& mode) {
  const bool library = mode == CURATOR_LIBRARY_VIEW;
  auto facet = [this](const char* key) {
    auto it = _catalog_facets.find(key);
    return it == _catalog_facets.end() ? std::vector<std::string>() : it->second;
  };
  CuratorViewFacets found;
  std::vector<std::string> raw_items;
  if (library) {
    found.kinds = {"image", "video", "audio"};
    found.years = facet("years");
    found.locations = facet("locations");
    found.cameras = facet("cameras");
  } else {
    // The facets come from the whole view, before filtering; otherwise choosing one year would
    // remove the other years from the list.
    raw_items = file_list;
    found = curator_view_facets(raw_items, _resolve_catalog_db_path(), process_cwd());
  }

  if (!combo_facet_type.empty()) {
    // The choice is remembered by kind, because the label map it is looked up in is rebuilt below.
    std::string kind_taken;
    const std::string shown = combo_text(combo_facet_type);
    for (const auto& [label, kind] : _facet_type_map) {
      if (label == shown) {
        kind_taken = kind;
        break;
      }
    }
    static const std::vector<std::pair<std::string, const char*>> kind_labels = {
        {"image", "cur_facet_type_img"}, {"video", "cur_facet_type_vid"}, {"audio", "cur_facet_type_aud"}};
    // The "all" entry has an empty kind and stays first, so it is what shows when the earlier kind
    // is not found in this view.
    _facet_type_map = {{text("cur_facet_type_all"), ""}};
    for (const auto& [kind, key] : kind_labels) {
      if (std::find(found.kinds.begin(), found.kinds.end(), kind) != found.kinds.end()) {
        _facet_type_map.emplace_back(text(key), kind);
      }
    }
    std::vector<std::string> labels;
    std::string show = _facet_type_map.front().first;
    for (const auto& [label, kind] : _facet_type_map) {
      labels.push_back(label);
      if (!kind_taken.empty() && kind == kind_taken) show = label;
    }
    tk_(combo_facet_type, "configure", "-values", list_obj(labels));
    tk_(combo_facet_type, "set", show);
  }
  set_facet_list(combo_facet_year, "cur_facet_year_all", found.years);
  set_facet_list(combo_facet_loc, "cur_facet_loc_all", found.locations);
  set_facet_list(combo_facet_cam, "cur_facet_cam_all", found.cameras);
  if (library) return;

  // Read again after the lists were refilled: a choice this view does not offer has become "all"
  // by now and no longer filters everything out.
  const CuratorFacetChoices choices = read_facet_choices();
  if (!choices.any()) return;
  file_list = curator_filter_items(raw_items, found, choices);
}

}  // namespace kestrix
