#pragma once
// HEIF files made for the tests with the HEIF library's own encoder, then laid out here so that
// they carry what phones write and the library's encoder does not: a rotation (`irot`) and a
// mirror (`imir`) of the stored picture, a grid of tiles that make one picture, and a colour
// description that only the coded stream holds. Every picture has structure everywhere (a wrong
// turn or mirror changes most of its samples) and is the same from run to run.

#include <string>

namespace kestrix::test {

enum class HeifChroma { c420, c422, c444 };

// The `imir` of a picture: about its vertical axis (left and right change places) or its
// horizontal axis (top and bottom change places).
enum class HeifMirror { none, left_right, top_bottom };

struct HeifFixture {
  // The picture as coded, before its transformations. A grid's tiles split it evenly.
  int width = 64;
  int height = 48;
  int bit_depth = 8;  // 8, 10 or 12
  HeifChroma chroma = HeifChroma::c420;
  // `irot`: degrees anticlockwise, 0, 90, 180 or 270.
  int rotation = 0;
  HeifMirror mirror = HeifMirror::none;
  // With both: whether the mirror comes before the rotation (they are applied in stored order).
  bool mirror_first = false;
  // A grid of `columns` x `rows` tiles (1 x 1: one coded picture, no grid).
  int columns = 1;
  int rows = 1;
  int quality = 70;
  // The colour description (BT.709 matrix, full range) only in the coded stream: no `colr` box,
  // so the RGB conversion follows what the HEVC decoder reports.
  bool colour_only_in_stream = false;
  // The size the header (`ispe`) of each coded picture gives (each tile's, for a grid), when it
  // is not the size coded (0: the size coded), as files that lie about it carry it.
  int header_width = 0;
  int header_height = 0;
  // A grid's own size, when it is not what its tiles' header sizes make (0: theirs).
  int grid_width = 0;
  int grid_height = 0;
  // NAL units (each after its size in four bytes, see heif_fixture_nal) put before and after each
  // coded picture's data, as crafted files carry them.
  std::string leading_nals;
  std::string trailing_nals;
  // The sequence parameter set that the coding configuration (`hvcC`) gives, when it is not the
  // picture's own: that of the same picture coded at this size (0: its own). The picture's own
  // (with its picture parameter sets after it) then goes into its coded data, after
  // `leading_nals`, or after the picture data with `own_sps_after_data` (before `trailing_nals`).
  int configured_sps_width = 0;
  int configured_sps_height = 0;
  bool own_sps_after_data = false;
  // Whether the picture's own picture parameter sets follow its own sequence parameter set in its
  // coded data (false: the set comes alone, as when a file repeats its configuration's unchanged).
  bool own_pps_in_data = true;
};

// A NAL unit of `type` with `payload` after its two-byte header, after its size in four bytes.
std::string heif_fixture_nal(int type, const std::string& payload);

// The sequence parameter set NAL unit (its two-byte header first, no size) that the encoder gives
// a picture of `shape` (its first tile, for a grid).
std::string heif_fixture_sps(const HeifFixture& shape);

// `file` (a HEIF file) with the box of its meta box that has the type of `box` (whole box bytes)
// replaced by `box`.
std::string heif_with_meta_box(const std::string& file, const std::string& box);

// A full box of `type`, `version` and flags 0 around `payload`.
std::string heif_full_box(const std::string& type, unsigned version, const std::string& payload);

// The HEIF file described by `shape`. Throws std::runtime_error when the HEIF library cannot
// encode it.
std::string make_heif_fixture(const HeifFixture& shape);

// The size the picture of `shape` has once its transformations are applied.
int heif_fixture_upright_width(const HeifFixture& shape);
int heif_fixture_upright_height(const HeifFixture& shape);

}  // namespace kestrix::test
