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

# ravelin_library(NAME DIR [DEPS ...]): one static library per subsystem, built
# from every source file of its folder.
function(ravelin_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ravelin_tests(DIR LIBS...): every *_test.cpp of DIR is one GoogleTest binary.
function(ravelin_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(sub ${dir} NAME)
    set(target ${sub}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} rvn_test_support GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${RAVELIN_BIN_DIR}
      DISCOVERY_TIMEOUT 60
      # One variable per property: a list would reach the tests cut at its ";".
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                 ENVIRONMENT_MODIFICATION "RAVELIN_FIXTURES=set:${CMAKE_BINARY_DIR}/fixtures")
  endforeach()
endfunction()
