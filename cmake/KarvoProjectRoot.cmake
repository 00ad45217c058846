# The rebuild road: a project root (game.toml, generated/ with the title's
# translated code, karvo/generated/ with BIOS backends) becomes the program
# target psx-runtime, built as Velmora__Rovedeiled in the build folder, which
# publishes its name in karvo_exe_name-psx-runtime.txt for the rebuild host.
# The root may lie outside the source tree: -DKARVO_PROJECT_ROOT=<folder>;
# without it the source tree counts when it holds a game.toml.
include(KarvoGenerated)
include(KarvoBundledMods)
set(KARVO_PROJECT_ROOT "" CACHE PATH "Project root whose generated sources the psx-runtime program links")
set(KARVO_RUNTIME_EXE_NAME "Velmora__Rovedeiled" CACHE STRING "File name of the psx-runtime program")

function(karvo_add_project_runtime)
  set(root "${KARVO_PROJECT_ROOT}")
  if(NOT root AND EXISTS ${CMAKE_SOURCE_DIR}/game.toml)
    set(root ${CMAKE_SOURCE_DIR})
  endif()
  if(NOT root)
    return()
  endif()
  get_filename_component(root "${root}" ABSOLUTE)
  file(GLOB title_srcs CONFIGURE_DEPENDS ${root}/generated/*.c)
  if(NOT title_srcs)
    message(STATUS "psx-runtime: no generated title code under ${root}/generated yet")
    return()
  endif()
  file(GLOB backend_units CONFIGURE_DEPENDS ${root}/karvo/generated/*_dispatch.c)
  # A title build over a runtime that carries the root's very BIOS image
  # already compiled links that unit (KarvoTitleBuild.cmake).
  if(KARVO_PREBUILT_BIOS_UNIT)
    set(backend_units "")
  endif()

  # Object libraries: the runtime reaches these only through weak references,
  # which would never pull a member out of an archive.
  add_library(karvo_project_title OBJECT ${title_srcs})
  set(units karvo_project_title)
  set(bios_srcs "")
  set(names "")
  foreach(unit IN LISTS backend_units)
    get_filename_component(file ${unit} NAME)
    string(REGEX REPLACE "_dispatch\\.c$" "" name "${file}")
    if(EXISTS ${root}/karvo/generated/${name}_full.c AND NOT name STREQUAL "")
      list(APPEND bios_srcs ${unit} ${root}/karvo/generated/${name}_full.c)
      list(APPEND names ${name})
    endif()
  endforeach()
  if(names)
    # The project's backends form the program's built-in registry.
    list(LENGTH names count)
    set(text "/* Written by the build: the project's BIOS backends. */\n#include \"runtime/exec/psx_bios_backend.h\"\n")
    set(rows "")
    foreach(name IN LISTS names)
      string(APPEND text "extern const PsxBiosBackend ${name}_psx_bios_backend;\n")
      list(APPEND rows "&${name}_psx_bios_backend")
    endforeach()
    list(JOIN rows ", " rows)
    string(APPEND text "const PsxBiosBackend* const psx_bios_builtin_registry[${count}] = {${rows}};\n")
    string(APPEND text "const uint32_t psx_bios_builtin_registry_count = ${count}u;\n")
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/psx_runtime/project_bios_registry.c CONTENT "${text}")
    add_library(karvo_project_bios OBJECT ${bios_srcs}
                ${CMAKE_BINARY_DIR}/generated/psx_runtime/project_bios_registry.c)
    list(APPEND units karvo_project_bios)
  endif()
  foreach(u IN LISTS units)
    karvo_generated_unit_flags(${u})
  endforeach()

  add_executable(psx-runtime ${CMAKE_SOURCE_DIR}/host/main.cpp)
  target_link_libraries(psx-runtime PRIVATE karvo_libs ${units})
  if(NOT names AND KARVO_PREBUILT_BIOS_UNIT)
    target_link_libraries(psx-runtime PRIVATE ${KARVO_PREBUILT_BIOS_UNIT})
    target_compile_definitions(psx-runtime PRIVATE KARVO_HAVE_KARVO_OPENBIOS=1)
  elseif(NOT names AND TARGET karvo_openbios)
    _karvo_link_generated(psx-runtime karvo_openbios)
  endif()
  set_target_properties(psx-runtime PROPERTIES OUTPUT_NAME ${KARVO_RUNTIME_EXE_NAME}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/karvo_exe_name-psx-runtime.txt CONTENT "${KARVO_RUNTIME_EXE_NAME}\n")
  _karvo_project_side_files(${root})
endfunction()

# What the program needs beside it, as the plain program has it: the
# launcher's pictures and fonts (assets/), the BIOS images under bios/ (the
# root's, which its backends were translated from, else the tree's own
# built-in one), the bundled mods and the title configuration.
function(_karvo_project_side_files root)
  if(TARGET karvo_launcher_assets)
    add_dependencies(psx-runtime karvo_launcher_assets)
  endif()
  set(outs "")
  foreach(f openbios.bin openbios.json)
    if(EXISTS ${root}/bios/${f})
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bios/${f}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${root}/bios/${f} ${CMAKE_BINARY_DIR}/bios/${f}
        DEPENDS ${root}/bios/${f})
      list(APPEND outs ${CMAKE_BINARY_DIR}/bios/${f})
    endif()
  endforeach()
  if(NOT outs AND TARGET openbios)
    add_dependencies(psx-runtime openbios)
  endif()
  if(EXISTS ${root}/game.toml)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/game.toml
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${root}/game.toml ${CMAKE_BINARY_DIR}/game.toml
      DEPENDS ${root}/game.toml)
    list(APPEND outs ${CMAKE_BINARY_DIR}/game.toml)
  endif()
  karvo_bundled_mods_beside(psx-runtime)
  if(outs)
    add_custom_target(psx_runtime_side_files DEPENDS ${outs})
    add_dependencies(psx-runtime psx_runtime_side_files)
  endif()
endfunction()
