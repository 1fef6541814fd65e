# Shared build helpers.

find_package(PkgConfig REQUIRED)
# Headers only: the media libraries are loaded at run time, never linked.
pkg_check_modules(FFMPEG_HEADERS REQUIRED
  libavcodec libavformat libavutil libavfilter libswscale libswresample libavdevice)
pkg_check_modules(SDL12_HEADERS REQUIRED sdl)
add_library(rvn_media_headers INTERFACE)
target_include_directories(rvn_media_headers SYSTEM INTERFACE
  ${FFMPEG_HEADERS_INCLUDE_DIRS} ${SDL12_HEADERS_INCLUDE_DIRS})
target_compile_definitions(rvn_media_headers INTERFACE __STDC_CONSTANT_MACROS __STDC_FORMAT_MACROS)

# ravelin_library(NAME DIR [DEPS ...] [EXCLUDE file ...]): one static library
# per subsystem, built from every source file of its folder but the excluded.
function(ravelin_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ravelin_guarded(TARGET): the executable checks, through the guarded C
# library calls (Src/platform/GuardedCalls.h), every write against the files
# its runs read. Every executable that converts or plays has it.
function(ravelin_guarded target)
  target_link_libraries(${target} PRIVATE rvn_guarded_calls)
endfunction()

# ravelin_tests(DIR LIBS...): every *_test.cpp of DIR is one GoogleTest binary;
# its tests carry the folder's name as their label (ctest -L player).
function(ravelin_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(sub ${dir} NAME)
    set(target ${sub}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} rvn_test_support GTest::gtest GTest::gtest_main)
    ravelin_guarded(${target})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${RAVELIN_BIN_DIR}
      DISCOVERY_TIMEOUT 60
      # One variable per property: a list would reach the tests cut at its ";".
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                 ENVIRONMENT_MODIFICATION "RAVELIN_FIXTURES=set:${CMAKE_BINARY_DIR}/fixtures"
                 LABELS ${sub})
  endforeach()
endfunction()

# ravelin_qt_tests(DIR PREFIX LIBS...): every *_test.cpp of DIR is one Qt Test
# program PREFIX_<name> and one CTest test labelled PREFIX, on the offscreen platform. Qt and
# the X libraries are not built with ThreadSanitizer: under it their tests get
# RAVELIN_TSAN_OPTIONS, as the scripts give every test.
function(ravelin_qt_tests dir prefix)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  set(environment "QT_QPA_PLATFORM=offscreen")
  if(RAVELIN_SANITIZE STREQUAL "thread")
    list(APPEND environment "TSAN_OPTIONS=${RAVELIN_TSAN_OPTIONS}")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE ${ARGN} Qt6::Test)
    ravelin_guarded(${target})
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${RAVELIN_BIN_DIR})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 120 LABELS ${prefix})
  endforeach()
endfunction()
