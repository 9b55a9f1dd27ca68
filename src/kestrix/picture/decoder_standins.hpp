#pragma once
// The stand-ins of this program in front of functions of the image library (its report function
// and thread pool) and of the decoders it links (libjpeg, libpng, libtiff, libdeflate), which let
// a decode fail when a decoder went on without part of the picture's data, and the capture of
// what the library reports while one decode runs.

#include <vips/vips8>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrix {

// The image library keeps one error buffer for the whole process, adds every report of every
// thread to it and never empties it itself: a sound HEIF load leaves "bad seek to N" there, and a
// failure read from it carries what other files, on this thread or any other, reported before or
// meanwhile. Every report of the library also reaches the thread that made it. While a capture
// lives on a thread, what that thread's failures report is what the library reported since the
// capture began (the decode of one file) on this thread and on the library's worker threads this
// thread set going, its warnings sent through its log included, and nothing any other thread
// reported. Captures nest; each decode of a file holds one.
struct ReportSink;

class ImageLibraryErrorCapture {
 public:
  ImageLibraryErrorCapture();
  ~ImageLibraryErrorCapture();
  ImageLibraryErrorCapture(const ImageLibraryErrorCapture&) = delete;
  ImageLibraryErrorCapture& operator=(const ImageLibraryErrorCapture&) = delete;

  // What was reported since the capture began, one report a line.
  std::string reports() const;
  // The first report, since the capture began, of a decoder that went on without part of the
  // picture's data (a JPEG scan that ends before its last row, or holds data that does not
  // decode; PNG pixel data whose zlib stream does not end whole with its checksum; a TIFF strip
  // that a decoder cut or guessed, or whose deflate data does not decode whole): a decode that
  // reports one is a failure, whatever pixels the library gave.
  std::optional<std::string> lost_data() const;

 private:
  std::shared_ptr<ReportSink> sink_;
};

// While one lives on a thread, nothing that thread's decoders report reaches the captures running
// on it: a decode that is no decode of the file (a probe of its data with libjpeg itself) leaves
// the file's reports, and its verdict, as they were.
class OutsideImageLibraryCaptures {
 public:
  OutsideImageLibraryCaptures();
  ~OutsideImageLibraryCaptures();
  OutsideImageLibraryCaptures(const OutsideImageLibraryCaptures&) = delete;
  OutsideImageLibraryCaptures& operator=(const OutsideImageLibraryCaptures&) = delete;

 private:
  std::vector<std::shared_ptr<ReportSink>> saved_;
};

// Sends the library's reports to the threads that make them as well; called once when the
// library starts, before any decode. False when the reports do not arrive (a library that calls
// its own report function past the program's): a failure within a capture then reports no
// reason, never what the library's shared buffer held.
bool start_image_library_reports();

// Whether the libjpeg warnings of the library's decoders pass through this program, which ends a
// decode at a warning of lost data and lets the harmless ones pass (known once
// start_image_library_reports has run, by a decode that must make the calls). When they do not, a JPEG is decoded with every warning
// taken as a failure.
bool image_library_jpeg_warnings_sorted();

// Whether libpng's and libtiff's warnings and libtiff's deflate decodes pass through this program
// (known once start_image_library_reports has run, which proves each by a decode that must make
// the call). When they do not, PNG and TIFF files are decoded with every warning taken as a
// failure, and a PNG's pixel data is checked whole before its load.
bool image_library_png_tiff_warnings_sorted();

// The bytes that the checks of TIFF strips' zlib streams have inflated since the program started
// (each stream is checked once a decode, and the checks of one decode inflate at most twice its
// strips' bytes and 64 MiB).
std::uint64_t image_library_stream_check_bytes();

// Said by a JPEG decode's byte source when the end marker (the file's own, or the one the source
// gave where the data ended without it) came before the scans of every component of a
// sequential frame: the decode is refused. Within a capture on this thread.
void note_jpeg_scans_missing();

// Test seam: with `bypass`, this program's stand-ins in front of the library's report function,
// thread pool and decoders pass every call on untouched, as when the library reaches its own
// functions; the start-up check then runs again (its result is returned) and the decodes go on
// as after a failed one. Called again with false, everything is as before. Never called while a
// decode runs.
bool bypass_image_library_stand_ins_for_testing(bool bypass);

// A warning the library sent through its log ("not enough data" from the PNG loader): it joins the
// reports of the captures running on this thread.
void note_image_library_log(const char* message);

// Throws KestrixError with the library's message on one line (see image_library_message).
[[noreturn]] void throw_image_library_error(const vips::VError& e);
// The library's message of failure `e` on one line (line breaks become spaces, trailing ones
// dropped): within a capture on this thread, what the library reported on this thread since the
// capture began; without one, what the library's buffer held. The buffer is emptied either way.
std::string image_library_message(const vips::VError& e);
// Forgets a report that is not a failure (a missing field): the library's buffer is emptied, and
// within a capture this thread's reports since the capture began.
void discard_image_library_errors();

}  // namespace kestrix
