#pragma once
// The photo vision, similarity and hygiene rules as one include, in the order of their modules:
//
// vision_exif_core: UnionFind, calc_image_sharpness (the focus measure), calc_open_eyes_face_clarity_score,
//   contains_human_face, is_open_sky_or_sea, extract_image_exif_safe, has_physical_camera_lens_exif,
//   has_any_camera_signature_exif.
// similarity_lsh: compute_image_signature, hamming_distance, are_image_signatures_similar,
//   extract_recompression_fingerprint, are_images_recompressed_clones, _recompressed_master_rank_key,
//   split_recompressed_clones_in_cluster.
// hygiene_routing: LEGACY_SOFTWARE_DIR_NAMES, LEGACY_ASSET_NAME_RE, TRUSTED_CAMERA_PREFIX_RE,
//   GRAPHIC_EDITOR_SW_RE, _is_software_or_executable_subdir, find_software_or_executable_trigger,
//   is_messenger_or_social_filename, WHATSAPP_SUBDIR_EXACT, TELEGRAM_SUBDIR_EXACT,
//   OTHER_MESSENGER_DIRS, PRESERVED_MESSENGER_TAIL_SUBS, detect_messenger_folder_origin,
//   SCREENSHOT_FOLDER_NAMES, is_screenshot_folder_path, _has_alpha_transparency,
//   _get_trusted_photo_year, _classify_non_exif_photo_or_software_asset,
//   is_legacy_bmp_or_synthetic_png, is_promo_or_torrent_bumper_video,
//   is_mobile_screenshot_or_digital_banner, inspect_photo_single_open,
//   _check_horizontal_projection_periodicity, _check_enclosed_paper_edges,
//   is_document_or_screenshot_advanced, DOC_SIM_FILENAME_RE, is_probable_document_for_similarity_skip.

#include "kestrix/vision_hygiene/vision_exif_core/union_find.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/open_eyes_score.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"

#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/hamming_distance.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompressed_clones.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"

#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/trusted_year.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/promo_clip.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_line_tests.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
