# Third-party libraries, all from Debian's packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(toml11 QUIET)
find_package(SDL2 QUIET)
pkg_check_modules(LZMA IMPORTED_TARGET liblzma)
pkg_check_modules(ZSTD IMPORTED_TARGET libzstd)
pkg_check_modules(FLAC IMPORTED_TARGET flac)
pkg_check_modules(WEBP IMPORTED_TARGET libwebp)
pkg_check_modules(XXHASH IMPORTED_TARGET libxxhash)
# Colour emoji in the launcher: the system's emoji font through fontconfig,
# shaped by HarfBuzz and drawn by FreeType (platform/emoji_raster.cpp only).
pkg_check_modules(EMOJI_FT IMPORTED_TARGET freetype2 harfbuzz fontconfig)

add_library(karvo_deps INTERFACE)
target_link_libraries(karvo_deps INTERFACE fmt::fmt ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
foreach(pc LZMA ZSTD FLAC WEBP XXHASH)
  if(${pc}_FOUND)
    target_link_libraries(karvo_deps INTERFACE PkgConfig::${pc})
  endif()
endforeach()
if(toml11_FOUND)
  target_link_libraries(karvo_deps INTERFACE toml11::toml11)
endif()
if(SDL2_FOUND)
  target_link_libraries(karvo_deps INTERFACE SDL2::SDL2)
endif()
target_include_directories(karvo_deps INTERFACE /usr/include/stb)

# OpenXR: with Debian's loader (libopenxr-dev) the bridge in render/gl is built
# live over it and tests/xr drives it through a stand-in runtime; without the
# loader the bridge answers as built without OpenXR. The render library and
# the test program exist only once the source folders are read, hence the
# deferred call.
find_package(OpenXR CONFIG QUIET)
find_package(X11 QUIET)  # the session's Xlib binding
set(KARVO_OPENXR OFF)
if(OpenXR_FOUND AND TARGET OpenXR::openxr_loader AND TARGET X11::X11)
  set(KARVO_OPENXR ON)
endif()
function(_karvo_openxr_attach)
  if(KARVO_OPENXR AND TARGET karvo_render_gl)
    target_compile_definitions(karvo_render_gl PRIVATE KARVO_HAVE_OPENXR=1)
    target_link_libraries(karvo_render_gl PUBLIC OpenXR::openxr_loader X11::X11)
  endif()
  if(TARGET test_xr)
    include(${CMAKE_SOURCE_DIR}/tests/xr/xr.cmake)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _karvo_openxr_attach)
