# Third-party libraries, all from Debian's packages (scripts/setup.sh installs them).
# A library the code cannot build without stops the configure at once with
# the package to install, instead of a link that fails much later.
function(_karvo_missing what package)
  message(FATAL_ERROR
    "karvo needs ${what}, which this system lacks: install the Debian package "
    "${package} (sudo apt-get install ${package}, or scripts/setup.sh for all of them).")
endfunction()
# find_package of a required package `name`, from the Debian package `package`.
macro(karvo_require_package name package)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    _karvo_missing(${name} ${package})
  endif()
endmacro()
# pkg-config module `module` of a required library into PkgConfig::<var>.
macro(karvo_require_pc var module package)
  pkg_check_modules(${var} QUIET IMPORTED_TARGET ${module})
  if(NOT ${var}_FOUND)
    _karvo_missing(${module} ${package})
  endif()
endmacro()
# A header-only library: `header` under the system include folder.
macro(karvo_require_header var header package)
  find_path(${var} ${header})
  if(NOT ${var})
    _karvo_missing(${header} ${package})
  endif()
endmacro()

karvo_require_package(Threads libc6-dev)
karvo_require_package(PkgConfig pkg-config)
karvo_require_package(fmt libfmt-dev)
karvo_require_package(ZLIB zlib1g-dev)
karvo_require_package(toml11 libtoml11-dev)
karvo_require_package(SDL2 libsdl2-dev)
karvo_require_pc(LZMA liblzma liblzma-dev)
karvo_require_pc(ZSTD libzstd libzstd-dev)
karvo_require_pc(FLAC flac libflac-dev)
karvo_require_pc(WEBP libwebp libwebp-dev)
karvo_require_pc(XXHASH libxxhash libxxhash-dev)
karvo_require_header(KARVO_STB_INCLUDE stb/stb_image.h libstb-dev)
if(NOT KARVO_FUZZ)  # the fuzz targets draw nothing
  karvo_require_header(KARVO_GL_INCLUDE GL/glcorearb.h libgl-dev)
  karvo_require_header(KARVO_VULKAN_INCLUDE vulkan/vulkan.h libvulkan-dev)
endif()
# Colour emoji in the launcher: the system's emoji font through fontconfig,
# shaped by HarfBuzz and drawn by FreeType (platform/emoji_raster.cpp only).
pkg_check_modules(EMOJI_FT IMPORTED_TARGET freetype2 harfbuzz fontconfig)

add_library(karvo_deps INTERFACE)
target_link_libraries(karvo_deps INTERFACE fmt::fmt ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS}
  PkgConfig::LZMA PkgConfig::ZSTD PkgConfig::FLAC PkgConfig::WEBP PkgConfig::XXHASH toml11::toml11 SDL2::SDL2)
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
