# Every third-party library the program links against. The Debian packages that provide them are
# installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(TCLTK REQUIRED IMPORTED_TARGET tcl tk)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
# HEIF photos: the image library decodes them through libheif; our HEVC decoder for it takes
# libavcodec's samples once libde265 found no damage in the coded data.
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif libde265)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xinerama)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

find_package(OpenSSL 3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ZLIB REQUIRED)

# OpenCV's object detection is packaged without a CMake config in Debian's split packages.
find_path(OPENCV_INCLUDE_DIR opencv2/objdetect.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
find_library(OPENCV_OBJDETECT_LIB opencv_objdetect REQUIRED)
add_library(kestrix_opencv INTERFACE)
target_include_directories(kestrix_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(kestrix_opencv INTERFACE ${OPENCV_OBJDETECT_LIB} ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})

if(KESTRIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRIX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
