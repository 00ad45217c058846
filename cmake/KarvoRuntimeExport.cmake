# The runtime libraries of this build folder, described for a title build
# (cmake/KarvoTitleBuild.cmake) that links them instead of compiling the
# runtime again: the targets with their link interfaces in
# karvo_runtime_targets.cmake, and the settings they were compiled with in
# karvo_runtime_build.cmake. A title build that would compile differently
# (another source tree, sanitizers on or off) is refused there.
function(karvo_export_runtime)
  set(libs ${ARGN})
  set(targets ${libs} karvo_deps)
  if(TARGET karvo_imgui)
    list(APPEND targets karvo_imgui)
  endif()
  # The built-in BIOS translated and compiled once: a title whose BIOS image
  # is this very one links these objects instead of compiling it again.
  set(bios "")
  set(layout "")
  if(TARGET karvo_openbios)
    list(APPEND targets karvo_openbios)
    set(bios ${CMAKE_BINARY_DIR}/bios/openbios.bin)
    set(layout ${CMAKE_BINARY_DIR}/bios/openbios.json)
  endif()
  export(TARGETS ${targets} NAMESPACE karvo_rt:: FILE ${CMAKE_BINARY_DIR}/karvo_runtime_targets.cmake)
  set(text "# Written by the build: what a title build linking these libraries needs to know.\n")
  string(APPEND text "set(KARVO_RUNTIME_LIBS \"${libs}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_BUILD_TYPE \"${CMAKE_BUILD_TYPE}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_SANITIZE \"${KARVO_SANITIZE}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_IMGUI \"${KARVO_IMGUI}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_BIOS_IMAGE \"${bios}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_BIOS_LAYOUT \"${layout}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_C_COMPILER \"${CMAKE_C_COMPILER}\")\n")
  string(APPEND text "set(KARVO_RUNTIME_CXX_COMPILER \"${CMAKE_CXX_COMPILER}\")\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/karvo_runtime_build.cmake CONTENT "${text}")
endfunction()
