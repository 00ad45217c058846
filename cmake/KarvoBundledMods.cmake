# The mod packages that ship with the program, beside it (mods/bundled next
# to the executable is where the mod runtime looks), so a built program
# offers them as an installed one does. Packages the user installs go to
# mods/installed there and are left alone. One copy rule per file: every
# program that wants them depends on the one target.
include_guard(GLOBAL)
file(GLOB_RECURSE karvo_bundled_mod_files CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}/mods/bundled ${CMAKE_SOURCE_DIR}/mods/bundled/*)
set(karvo_bundled_mod_outputs "")
foreach(rel ${karvo_bundled_mod_files})
  set(from ${CMAKE_SOURCE_DIR}/mods/bundled/${rel})
  set(to ${CMAKE_BINARY_DIR}/mods/bundled/${rel})
  get_filename_component(to_dir ${to} DIRECTORY)
  add_custom_command(
    OUTPUT ${to}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${to_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${to}
    DEPENDS ${from})
  list(APPEND karvo_bundled_mod_outputs ${to})
endforeach()
add_custom_target(karvo_bundled_mods ALL DEPENDS ${karvo_bundled_mod_outputs})

# A program (besides karvo) that finds the bundled mods beside it.
function(karvo_bundled_mods_beside consumer)
  add_dependencies(${consumer} karvo_bundled_mods)
endfunction()
