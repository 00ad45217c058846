# Builds an overlay shard library from guest code as it stands in RAM at run
# time: the generator's shard flavour (tools/generator/karvo_gen.py shard)
# writes the functions' C and the range manifest, the host C compiler builds
# the shared library (it links nothing of the runtime: everything goes
# through the callback table), and a last step publishes library and
# manifest under their cache name into an overlay cache tree the loader reads:
#   karvo_add_overlay_shard(NAME IMAGE path-or-guest-program [BASE addr]
#                           ENTRIES addr... CACHE_ROOT dir GAME id CONFIG_HASH h [TIER gcc|tcc]
#                           [CONFIG game.toml] [PRECISION])
#     CONFIG builds the title's widescreen sites into the shard, PRECISION the
#     precision-geometry hooks.
#     IMAGE is a PS-X EXE (a guest program built by karvo_add_guest_program,
#     its text standing at its load address) or raw RAM bytes at BASE.
#     -> ${CMAKE_BINARY_DIR}/generated/NAME/NAME.{c,ranges,libname}, library
#        NAME, published to CACHE_ROOT/GAME/TIER/linux-x64/cg18_0bea7895_gc<h>_f<0, or 1 with PRECISION>[/seg-*]
#        (target NAME_publish, which consumers depend on; the library's property KARVO_SHARD_META names
#        generated/NAME/NAME).
find_program(KARVO_PYTHON3 python3 REQUIRED)
set(KARVO_GENERATOR ${CMAKE_SOURCE_DIR}/tools/generator/karvo_gen.py)

function(karvo_add_overlay_shard name)
  cmake_parse_arguments(S "PRECISION" "IMAGE;BASE;CACHE_ROOT;GAME;CONFIG_HASH;TIER;CONFIG" "ENTRIES" ${ARGN})
  if(NOT S_IMAGE OR NOT S_ENTRIES OR NOT S_CACHE_ROOT OR NOT S_GAME OR "${S_CONFIG_HASH}" STREQUAL "")
    message(FATAL_ERROR "karvo_add_overlay_shard(${name}) needs IMAGE, ENTRIES, CACHE_ROOT, GAME and CONFIG_HASH")
  endif()
  if(NOT S_TIER)
    set(S_TIER gcc)
  endif()
  set(deps "")
  if(TARGET ${S_IMAGE} OR TARGET guest_${S_IMAGE})
    set(t ${S_IMAGE})
    if(NOT TARGET ${t})
      set(t guest_${S_IMAGE})
    endif()
    get_property(image TARGET ${t} PROPERTY KARVO_GUEST_EXE)
    list(APPEND deps ${t} ${image})
  else()
    get_filename_component(image ${S_IMAGE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${image})
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${name})
  set(args shard ${image} --out ${out} --name ${name})
  if(S_BASE)
    list(APPEND args --base ${S_BASE})
  endif()
  foreach(e ${S_ENTRIES})
    list(APPEND args --entry ${e})
  endforeach()
  if(S_CONFIG)
    get_filename_component(config ${S_CONFIG} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --config ${config})
    list(APPEND deps ${config})
  endif()
  # A shard with the precision hooks goes into that flavour's cache folder.
  set(flavour 0)
  if(S_PRECISION)
    list(APPEND args --precision)
    set(flavour 1)
  endif()
  file(GLOB gen_py CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/generator/*.py)
  add_custom_command(
    OUTPUT ${out}/${name}.c ${out}/${name}.ranges ${out}/${name}.libname
    COMMAND ${KARVO_PYTHON3} -B ${KARVO_GENERATOR} ${args}
    DEPENDS ${deps} ${gen_py}
    COMMENT "Generating overlay shard: ${name}"
    VERBATIM)
  add_library(${name} MODULE ${out}/${name}.c)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${out} C_VISIBILITY_PRESET hidden C_STANDARD 17 C_EXTENSIONS ON
    KARVO_SHARD_META ${out}/${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  # Nothing may stay unresolved: the runtime is reached through the table only.
  target_link_options(${name} PRIVATE -Wl,-z,defs)
  add_custom_command(
    OUTPUT ${out}/${name}.published
    COMMAND ${KARVO_PYTHON3} -B ${KARVO_GENERATOR} shard-publish --lib $<TARGET_FILE:${name}>
            --meta ${out}/${name} --cache-root ${S_CACHE_ROOT} --game ${S_GAME}
            --config-hash ${S_CONFIG_HASH} --tier ${S_TIER} --flavour ${flavour}
    DEPENDS ${name} ${out}/${name}.ranges ${out}/${name}.libname
    COMMENT "Publishing overlay shard: ${name}"
    VERBATIM)
  add_custom_target(${name}_publish DEPENDS ${out}/${name}.published)
endfunction()
