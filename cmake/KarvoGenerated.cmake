# Runs the generator (tools/generator/karvo_gen.py) on a guest program at
# build time and compiles the native guest functions and the dispatch unit
# it writes into a static library:
#   karvo_add_generated_unit(TARGET_NAME EXE path-or-target [BIOS] [SYMBOLS file] [CHUNKS n] [PREFIX p])
#     -> ${CMAKE_BINARY_DIR}/generated/TARGET_NAME/*.c, library TARGET_NAME
#   karvo_add_generated_unit(TARGET_NAME ROM image LAYOUT layout.json [NAME n] [REGISTRY]
#                            [DEPENDS targets-or-files...] [CHUNKS n] [PREFIX p])
#     -> a ROM with its layout translated as a BIOS backend: functions named
#        <n>_func_%08X (or PREFIX) in CHUNKS files compiled side by side,
#        backend <n>_psx_bios_backend (n defaults to TARGET_NAME); REGISTRY
#        also defines the program's built-in registry.
#        The unit is an object library, linked whole into its consumer.
#   karvo_link_generated_unit(CONSUMER TARGET_NAME)
#     links the unit into CONSUMER once the whole tree is configured (the
#     consumer may be defined later, e.g. a test program) and defines
#     KARVO_HAVE_<TARGET_NAME>=1 for it.
find_program(KARVO_PYTHON3 python3 REQUIRED)
set(KARVO_GENERATOR ${CMAKE_SOURCE_DIR}/tools/generator/karvo_gen.py)

function(karvo_add_generated_unit name)
  cmake_parse_arguments(G "BIOS;REGISTRY" "EXE;SYMBOLS;CHUNKS;PREFIX;ROM;LAYOUT;NAME" "DEPENDS" ${ARGN})
  if(NOT G_CHUNKS)
    set(G_CHUNKS 1)
  endif()
  if(G_ROM)
    _karvo_add_generated_rom(${name})
    return()
  endif()
  if(NOT G_EXE)
    message(FATAL_ERROR "karvo_add_generated_unit(${name}) needs EXE or ROM")
  endif()
  set(deps "")
  if(TARGET ${G_EXE} OR TARGET guest_${G_EXE})
    set(t ${G_EXE})
    if(NOT TARGET ${t})
      set(t guest_${G_EXE})
    endif()
    get_property(exe TARGET ${t} PROPERTY KARVO_GUEST_EXE)
    list(APPEND deps ${t} ${exe})
  else()
    get_filename_component(exe ${G_EXE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${exe})
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${name})
  set(srcs ${out}/${name}_dispatch.c)
  math(EXPR last "${G_CHUNKS} - 1")
  foreach(k RANGE ${last})
    list(APPEND srcs ${out}/${name}_funcs_${k}.c)
  endforeach()
  set(args exe ${exe} --out ${out} --name ${name} --chunks ${G_CHUNKS})
  if(G_BIOS)
    list(APPEND args --bios)
  endif()
  if(G_PREFIX)
    list(APPEND args --prefix ${G_PREFIX})
  endif()
  if(G_SYMBOLS)
    get_filename_component(sym ${G_SYMBOLS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --symbols ${sym})
    list(APPEND deps ${sym})
  endif()
  file(GLOB gen_py CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/generator/*.py)
  add_custom_command(
    OUTPUT ${srcs}
    COMMAND ${KARVO_PYTHON3} -B ${KARVO_GENERATOR} ${args}
    DEPENDS ${deps} ${gen_py}
    COMMENT "Generating native code: ${name}"
    VERBATIM)
  add_library(${name} STATIC ${srcs})
  karvo_generated_unit_flags(${name})
endfunction()

# The compile settings of every translated unit: a title's, a BIOS's, and the
# ones a project root's program is built from, so the same generator output
# is compiled the same way on every road.
function(karvo_generated_unit_flags name)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  # Generated control flow uses labels and gotos only; nothing to silence.
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  _karvo_generated_code_model(${name})
  set_target_properties(${name} PROPERTIES C_STANDARD 17 C_EXTENSIONS ON)
endfunction()

# The units only ever go into programs, so they are compiled as position-
# independent executable code: the runtime's globals that every charge and
# check reads are then addressed directly instead of through the GOT.
function(_karvo_generated_code_model name)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  # Translated code keeps AddressSanitizer but not UBSan: a check record per
  # guest access made each program carrying the BIOS three times larger, and
  # the code is generated, not written by hand.
  if(KARVO_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# ROM mode of karvo_add_generated_unit (called with its parsed G_* values).
macro(_karvo_add_generated_rom name)
  if(NOT G_LAYOUT)
    message(FATAL_ERROR "karvo_add_generated_unit(${name}) ROM needs LAYOUT")
  endif()
  if(NOT G_NAME)
    set(G_NAME ${name})
  endif()
  get_filename_component(rom ${G_ROM} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(lay ${G_LAYOUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${CMAKE_BINARY_DIR}/generated/${name})
  set(srcs ${out}/${G_NAME}_backend.c)
  math(EXPR last "${G_CHUNKS} - 1")
  foreach(k RANGE ${last})
    list(APPEND srcs ${out}/${G_NAME}_funcs_${k}.c)
  endforeach()
  set(args rom ${rom} --layout ${lay} --out ${out} --name ${G_NAME} --chunks ${G_CHUNKS})
  if(G_PREFIX)
    list(APPEND args --prefix ${G_PREFIX})
  endif()
  if(G_REGISTRY)
    list(APPEND args --registry)
  endif()
  set(file_deps ${rom} ${lay})
  set(target_deps "")
  foreach(d IN LISTS G_DEPENDS)
    if(TARGET ${d})
      list(APPEND target_deps ${d})
    else()
      list(APPEND file_deps ${d})
    endif()
  endforeach()
  file(GLOB gen_py CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/generator/*.py)
  add_custom_command(
    OUTPUT ${srcs}
    COMMAND ${KARVO_PYTHON3} -B ${KARVO_GENERATOR} ${args}
    DEPENDS ${file_deps} ${target_deps} ${gen_py}
    COMMENT "Generating native code: ${name} (ROM)"
    VERBATIM)
  # An object library: its objects go straight into the consumer, since the
  # runtime reaches the backend only through weak references, which never pull
  # a member out of a static archive.
  add_library(${name} OBJECT ${srcs})
  if(target_deps)
    add_dependencies(${name} ${target_deps})
  endif()
  karvo_generated_unit_flags(${name})
endmacro()

function(_karvo_link_generated consumer unit)
  if(TARGET ${consumer} AND TARGET ${unit})
    target_link_libraries(${consumer} PRIVATE ${unit})
    string(TOUPPER ${unit} up)
    target_compile_definitions(${consumer} PRIVATE KARVO_HAVE_${up}=1)
  endif()
endfunction()

function(karvo_link_generated_unit consumer unit)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _karvo_link_generated \"${consumer}\" \"${unit}\")")
endfunction()
