# The sources of the current folder and its subfolders, except subfolders that hold a
# CMakeLists.txt of their own (those are libraries of their own, added by their parent).
function(kestrix_glob_sources out)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
  list(REMOVE_ITEM _lists ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
  set(_kept)
  foreach(_src IN LISTS _srcs)
    set(_own_library FALSE)
    foreach(_list IN LISTS _lists)
      get_filename_component(_dir ${_list} DIRECTORY)
      string(FIND "${_src}" "${_dir}/" _at)
      if(_at EQUAL 0)
        set(_own_library TRUE)
      endif()
    endforeach()
    if(NOT _own_library)
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# One static library per module folder, its sources (subfolders included) globbed so that adding a
# file needs no edit here. A subfolder may be a library of its own where that keeps the
# dependency arrows pointing down: give it a CMakeLists.txt and add it from its parent.
#   kestrix_module(<name> [DEPS <targets...>])  -> target kestrix_<name>
function(kestrix_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  kestrix_glob_sources(_srcs)
  add_library(kestrix_${name} STATIC ${_srcs})
  target_include_directories(kestrix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(kestrix_${name} PRIVATE -Wall -Wextra)
  target_link_libraries(kestrix_${name} PUBLIC ${ARG_DEPS})
endfunction()

# A test's time limit: sanitizer builds run several times slower (the container tests derive keys
# with 250000 PBKDF2 rounds under instrumentation), so they get more time.
if(KESTRIX_SANITIZE OR KESTRIX_TSAN)
  set(KESTRIX_TEST_TIMEOUT 1800)
else()
  set(KESTRIX_TEST_TIMEOUT 300)
endif()

# One GoogleTest binary per module test folder, its subfolders included (as for kestrix_module).
# It links the Tk-free test support; a binary that tests a window adds kestrix_test_support_tk.
#   kestrix_module_tests(<name> [DEPS <targets...>])  -> executable test_<name>
function(kestrix_module_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  kestrix_glob_sources(_srcs)
  add_executable(test_${name} ${_srcs})
  target_compile_options(test_${name} PRIVATE -Wall -Wextra)
  target_compile_definitions(test_${name} PRIVATE
    KESTRIX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KESTRIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE kestrix_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  # Every test process runs on a virtual display of its own (see tests/support/own-display).
  set_target_properties(test_${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/own-display)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${KESTRIX_TEST_TIMEOUT})
endfunction()
