/*
 * Copies a run's snapshot field by field into the settings its phases read; a field added to both
 * types reaches the run only once it is copied here too.
 */
#include "kestrix/app_main_mixins/shared/run_settings.hpp"

namespace kestrix {

orchestration::RunSettings run_settings_of(const ExecutionSnapshot& snap) {
  orchestration::RunSettings s;
  s.source_dirs = snap.source_dirs;
  s.dst_root = snap.dst_root;
  s.client_name = snap.client_name;
  s.profile = snap.profile;
  s.coll_suffix = snap.coll_suffix;
  s.lang = snap.lang;
  s.struct_idx = snap.struct_idx;
  s.copy_only = snap.copy_only;
  s.dry_run = snap.dry_run;
  s.include_photos = snap.include_photos;
  s.include_videos = snap.include_videos;
  s.batch_p2 = snap.batch_p2;
  s.batch_p3 = snap.batch_p3;
  s.prefix_photo = snap.prefix_photo;
  s.prefix_video = snap.prefix_video;
  s.cinema_nfo_poster = snap.cinema_nfo_poster;
  s.cinema_online_assist = snap.cinema_online_assist;
  s.opensub_api_key = snap.opensub_api_key;
  const JsonValue* resume = snap.extra("_is_resume");
  // The resume mark is an optional JSON extra, so its presence and type are tested before it is
  // read. A missing mark, or one such as the text "true", means a fresh run.
  s.is_resume = resume != nullptr && resume->is_boolean() && resume->get<bool>();
  s.document_answers = snap.document_answers;
  s.video_records = snap.video_records;
  return s;
}

}  // namespace kestrix
