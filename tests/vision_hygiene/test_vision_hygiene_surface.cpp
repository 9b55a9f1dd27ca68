// The package include offers the hygiene and document names, in the order of its listing, as the
// very functions and tables of their modules.

#include <gtest/gtest.h>

#include <string>

#include "kestrix/vision_hygiene/vision_hygiene.hpp"

using namespace kestrix;

// Most of the proof lies in building this test. Each entry takes the address of a name through the
// single package include, so a name that is no longer declared there, or has no definition to
// link, stops the build before any expectation runs.
TEST(VisionHygieneSurface, HygieneAndDocumentNames) {
  using Trigger1 = std::string (*)(const std::string&);
  using Classify3 = HygieneVerdict (*)(const RgbaImage&, const std::string&, const ExifRecord&);
  using PathVerdict = HygieneVerdict (*)(const std::string&);
  using Inspect = PhotoInspection (*)(const std::string&, bool);
  using PathAnswer = bool (*)(const std::string&);
  // The casts to const void* let functions of different types share one array. Where a static_cast
  // stands inside, it picks one overload by its exact signature; an overloaded name has no single
  // address without it. Changing a parameter or return type of such a function therefore breaks
  // the build here, and the matching alias above must change with it.
  const void* names[] = {
      reinterpret_cast<const void*>(&LEGACY_SOFTWARE_DIR_NAMES),
      reinterpret_cast<const void*>(&LEGACY_ASSET_NAME_RE),
      reinterpret_cast<const void*>(&TRUSTED_CAMERA_PREFIX_RE),
      reinterpret_cast<const void*>(&GRAPHIC_EDITOR_SW_RE),
      reinterpret_cast<const void*>(&_is_software_or_executable_subdir),
      reinterpret_cast<const void*>(static_cast<Trigger1>(&find_software_or_executable_trigger)),
      reinterpret_cast<const void*>(&is_messenger_or_social_filename),
      reinterpret_cast<const void*>(&WHATSAPP_SUBDIR_EXACT),
      reinterpret_cast<const void*>(&TELEGRAM_SUBDIR_EXACT),
      reinterpret_cast<const void*>(&OTHER_MESSENGER_DIRS),
      reinterpret_cast<const void*>(&PRESERVED_MESSENGER_TAIL_SUBS),
      reinterpret_cast<const void*>(&detect_messenger_folder_origin),
      reinterpret_cast<const void*>(&SCREENSHOT_FOLDER_NAMES),
      reinterpret_cast<const void*>(&is_screenshot_folder_path),
      reinterpret_cast<const void*>(&_has_alpha_transparency),
      reinterpret_cast<const void*>(&_get_trusted_photo_year),
      reinterpret_cast<const void*>(static_cast<Classify3>(&_classify_non_exif_photo_or_software_asset)),
      reinterpret_cast<const void*>(static_cast<PathVerdict>(&is_legacy_bmp_or_synthetic_png)),
      reinterpret_cast<const void*>(&is_promo_or_torrent_bumper_video),
      reinterpret_cast<const void*>(static_cast<PathVerdict>(&is_mobile_screenshot_or_digital_banner)),
      reinterpret_cast<const void*>(static_cast<Inspect>(&inspect_photo_single_open)),
      reinterpret_cast<const void*>(&_check_horizontal_projection_periodicity),
      reinterpret_cast<const void*>(&_check_enclosed_paper_edges),
      reinterpret_cast<const void*>(static_cast<PathAnswer>(&is_document_or_screenshot_advanced)),
      reinterpret_cast<const void*>(&DOC_SIM_FILENAME_RE),
      reinterpret_cast<const void*>(static_cast<PathAnswer>(&is_probable_document_for_similarity_skip)),
  };
  // The size is that of the list above, so an entry added or removed there needs this number
  // changed as well.
  EXPECT_EQ(std::size(names), 26u);
  for (const void* p : names) EXPECT_NE(p, nullptr);
  // The tables are the modules' own, built once.
  EXPECT_EQ(&LEGACY_SOFTWARE_DIR_NAMES(), &LEGACY_SOFTWARE_DIR_NAMES());
  // The tables are reached by calling a function. One known member, spelled in lower case, shows
  // that the set behind the call is filled.
  EXPECT_EQ(SCREENSHOT_FOLDER_NAMES().count("screenshots"), 1u);
}
