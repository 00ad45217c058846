# Dear ImGui from Debian's libimgui-dev (1.86, 16-bit characters): the core
# comes from the package's static library; the SDL2 and OpenGL 3 back ends are
# compiled here from the package's examples, so they follow this build's SDL
# and GL headers. Screen modules link karvo_imgui; the launcher library gets
# it once the source folders are read (deferred call below).
set(KARVO_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
find_library(KARVO_IMGUI_CORE NAMES libimgui.a imgui)
# Debian's ImGui takes its font rasteriser and rectangle packer from libstb.
find_library(KARVO_STB_LIB NAMES libstb.a stb)
set(KARVO_IMGUI OFF)
if(SDL2_FOUND AND KARVO_IMGUI_CORE AND KARVO_STB_LIB AND EXISTS /usr/include/imgui/imgui.h
   AND EXISTS ${KARVO_IMGUI_BACKENDS}/imgui_impl_sdl.cpp
   AND EXISTS ${KARVO_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
  set(KARVO_IMGUI ON)
  add_library(karvo_imgui STATIC
    ${KARVO_IMGUI_BACKENDS}/imgui_impl_sdl.cpp
    ${KARVO_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
  target_include_directories(karvo_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
  # The OpenGL 3 back end calls the system's GL library directly instead of
  # its bundled loader, whose 1.86 table is one slot short of its name list
  # and writes a pointer past its end.
  find_package(OpenGL REQUIRED)
  set_source_files_properties(${KARVO_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp PROPERTIES
    COMPILE_DEFINITIONS "IMGUI_IMPL_OPENGL_LOADER_CUSTOM;GL_GLEXT_PROTOTYPES"
    COMPILE_OPTIONS "-include;GL/gl.h")
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(karvo_imgui PRIVATE -w)
  target_compile_definitions(karvo_imgui PUBLIC KARVO_HAVE_IMGUI=1)
  target_link_libraries(karvo_imgui PUBLIC ${KARVO_IMGUI_CORE} ${KARVO_STB_LIB} SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
elseif(NOT KARVO_FUZZ)  # the launcher's screens cannot build without it
  _karvo_missing("Dear ImGui (its library, headers and example back ends)" libimgui-dev)
endif()

function(_karvo_imgui_attach)
  if(KARVO_IMGUI AND TARGET karvo_launcher)
    target_link_libraries(karvo_launcher PUBLIC karvo_imgui)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _karvo_imgui_attach)
