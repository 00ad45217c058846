# A title build over the runtime libraries of another build folder
# (KARVO_RUNTIME_FROM, written there by KarvoRuntimeExport): the project
# root's program psx-runtime is its title's translated code and BIOS
# backends, compiled here with the flags every translated unit gets, plus the
# program's entry, linked against those libraries. Everything the program
# has beside it is put beside it as in a whole build: the launcher's
# pictures and fonts (taken from that folder), the BIOS images, the bundled
# mods and the title configuration.
get_filename_component(_rt "${KARVO_RUNTIME_FROM}" ABSOLUTE)
foreach(f karvo_runtime_build.cmake karvo_runtime_targets.cmake)
  if(NOT EXISTS ${_rt}/${f})
    message(FATAL_ERROR "The build folder ${_rt} has no ${f}: build karvo there first (cmake --build ${_rt}).")
  endif()
endforeach()
include(${_rt}/karvo_runtime_build.cmake)
get_filename_component(_rt_src "${KARVO_RUNTIME_SOURCE_DIR}" REALPATH)
get_filename_component(_my_src "${CMAKE_SOURCE_DIR}" REALPATH)
if(NOT _rt_src STREQUAL _my_src)
  message(FATAL_ERROR "The build folder ${_rt} was made from ${KARVO_RUNTIME_SOURCE_DIR}, not from ${CMAKE_SOURCE_DIR}.")
endif()
if(NOT "${KARVO_RUNTIME_SANITIZE}" STREQUAL "${KARVO_SANITIZE}")
  message(FATAL_ERROR "KARVO_SANITIZE=${KARVO_SANITIZE} here but ${KARVO_RUNTIME_SANITIZE} in ${_rt}: the title must be compiled as its runtime was.")
endif()

# The libraries' own dependencies, found as that build found them.
include(KarvoDeps)
if(KARVO_RUNTIME_IMGUI)
  find_package(OpenGL REQUIRED)
  set(KARVO_IMGUI ON)
endif()
include(${_rt}/karvo_runtime_targets.cmake)
set(_group "")
foreach(lib IN LISTS KARVO_RUNTIME_LIBS)
  list(APPEND _group karvo_rt::${lib})
endforeach()
list(JOIN _group "," _group)
add_library(karvo_libs INTERFACE)
target_link_libraries(karvo_libs INTERFACE "$<LINK_GROUP:RESCAN,${_group}>" karvo_rt::karvo_deps)
target_include_directories(karvo_libs INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

# The pictures and fonts that build made.
if(IS_DIRECTORY ${_rt}/assets)
  add_custom_target(karvo_launcher_assets
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${_rt}/assets ${CMAKE_BINARY_DIR}/assets
    COMMENT "Copying the launcher's pictures and fonts")
endif()

# The root's BIOS image is the one that build translated and compiled (the
# title folders the program makes copy it): its objects are linked as they
# are, the same generator's output compiled with the same flags.
set(KARVO_PREBUILT_BIOS_UNIT "")
function(_karvo_same_file a b out)
  set(same OFF)
  if(a AND EXISTS "${a}" AND EXISTS "${b}")
    file(SHA256 "${a}" sa)
    file(SHA256 "${b}" sb)
    if(sa STREQUAL sb)
      set(same ON)
    endif()
  endif()
  set(${out} ${same} PARENT_SCOPE)
endfunction()
_karvo_same_file("${KARVO_RUNTIME_BIOS_IMAGE}" "${KARVO_PROJECT_ROOT}/bios/openbios.bin" _same_rom)
_karvo_same_file("${KARVO_RUNTIME_BIOS_LAYOUT}" "${KARVO_PROJECT_ROOT}/bios/openbios.json" _same_layout)
if(TARGET karvo_rt::karvo_openbios AND _same_rom AND _same_layout)
  set(KARVO_PREBUILT_BIOS_UNIT karvo_rt::karvo_openbios)
  message(STATUS "psx-runtime: the built-in BIOS unit of ${_rt} (the root's BIOS is the same image)")
endif()

include(KarvoProjectRoot)
karvo_add_project_runtime()
if(NOT TARGET psx-runtime)
  message(FATAL_ERROR "The project root ${KARVO_PROJECT_ROOT} has no generated title code: run the generate step first.")
endif()
