#include "kestrix/picture/image_library.hpp"

#include <glib.h>
#include <malloc.h>
#include <vips/vips8>

#include <atomic>
#include <mutex>
#include <string>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

std::once_flag g_once;
std::atomic<bool> g_started{false};
std::atomic<bool> g_heif{false};

// The decoders report through GLib's "VIPS" log domain. Warnings of the TIFF reader are dropped;
// other warnings (a damaged stripe, a cut file) go to the program log, since every failing file
// already gets its one diagnostic line from its caller. Anything more serious keeps GLib's
// default handling. A warning joins the reports of the decode it was made in as well.
void vips_log_filter(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE)) != 0) note_image_library_log(message);
  if (message != nullptr && (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    const std::string lower = unicode_lower(message);
    if (lower.find("tiff") != std::string::npos) return;
    try {
      get_app_logger()->debug("image library: {}", message);
    } catch (...) {
    }
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

bool initialize_image_library(const char* argv0) {
  std::call_once(g_once, [argv0] {
    // Pictures and the decoders' buffers of them go straight back to the system when freed.
    // Without a fixed bound the allocator raises its own after each large free, and buffers up
    // to 32 MB then come from the heaps of the pool threads, which keep what a burst of big
    // pictures left behind as resident memory for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, PICTURE_BUFFER_MMAP_BYTES);
    mallopt(M_ARENA_MAX, ALLOCATOR_HEAPS);
    if (VIPS_INIT(argv0 != nullptr ? argv0 : "kestrix") != 0) return;
    // Before the start-up check: its decodes warn on purpose.
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                  G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      vips_log_filter, nullptr);
    if (!start_image_library_reports()) {
      try {
        get_app_logger()->warn("The image library's reports do not reach the threads that make them");
      } catch (...) {
      }
    }
    if (!image_library_png_tiff_warnings_sorted()) {
      try {
        get_app_logger()->warn(
            "The PNG and TIFF decoders' warnings do not pass through this program: every warning of theirs fails a "
            "decode");
      } catch (...) {
      }
    }
    g_heif = vips_type_find("VipsOperation", "heifload_source") != 0;
    // HEIF photos decode with our HEVC decoder, which works on a large picture with several threads.
    if (g_heif) register_hevc_decoder();
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    vips_concurrency_set(IMAGE_LIBRARY_CONCURRENCY);
    g_started = true;
  });
  return g_started.load();
}

void require_image_library() {
  if (!initialize_image_library()) throw KestrixError("the image library did not start");
}

bool HEIF_AVAILABLE() {
  initialize_image_library();
  return g_heif.load();
}

}  // namespace kestrix
