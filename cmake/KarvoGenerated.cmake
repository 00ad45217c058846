# Runs the generator (tools/generator/karvo_gen.py) on a guest program at
# build time and compiles the native guest functions and the dispatch unit
# it writes into a static library:
#   karvo_add_generated_unit(TARGET_NAME EXE path-or-target [BIOS] [SYMBOLS file] [CHUNKS n] [PREFIX p])
#     -> ${CMAKE_BINARY_DIR}/generated/TARGET_NAME/*.c, library TARGET_NAME
#   karvo_link_generated_unit(CONSUMER TARGET_NAME)
#     links the unit into CONSUMER once the whole tree is configured (the
#     consumer may be defined later, e.g. a test program) and defines
#     KARVO_HAVE_<TARGET_NAME>=1 for it.
find_program(KARVO_PYTHON3 python3 REQUIRED)
set(KARVO_GENERATOR ${CMAKE_SOURCE_DIR}/tools/generator/karvo_gen.py)

function(karvo_add_generated_unit name)
  cmake_parse_arguments(G "BIOS" "EXE;SYMBOLS;CHUNKS;PREFIX" "" ${ARGN})
  if(NOT G_EXE)
    message(FATAL_ERROR "karvo_add_generated_unit(${name}) needs EXE")
  endif()
  if(NOT G_CHUNKS)
    set(G_CHUNKS 1)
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
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
  # Generated control flow uses labels and gotos only; nothing to silence.
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  set_target_properties(${name} PROPERTIES C_STANDARD 17 C_EXTENSIONS ON)
endfunction()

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
