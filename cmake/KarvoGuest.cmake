# Builds MIPS guest programs into PS-X EXE files and wraps them into CUE/BIN
# discs, for the tests and the demo. Used by tests/guest/CMakeLists.txt and
# demo/CMakeLists.txt:
#   karvo_add_guest_program(NAME SOURCES a.c b.S ... [DEPENDS files...] [CFLAGS flags...] [NO_CRT0])
#     -> ${CMAKE_BINARY_DIR}/guest/NAME.exe (target guest_NAME)
#   karvo_add_guest_disc(NAME EXE program [FILES DISCNAME=path ...] [AUDIO pcm ...]
#                        [DEPENDS targets-or-files...] [OUT_DIR dir] [BOOT name])
#     -> ${CMAKE_BINARY_DIR}/guest/NAME.cue and NAME.bin (target guest_disc_NAME);
#        each AUDIO file (raw 16-bit little-endian stereo PCM) becomes an audio
#        track after the data track; OUT_DIR puts the disc elsewhere; BOOT
#        names the boot file on the disc (default: the program's NAME.EXE).
# Programs start in tests/guest/support/crt0.S (NO_CRT0: the sources define
# _start themselves) and link with support/guest.ld; karvo_guest.h holds the
# exit convention.
find_program(KARVO_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)

set(KARVO_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(KARVO_GUEST_SUPPORT ${CMAKE_SOURCE_DIR}/tests/guest/support)
# R3000, o32, no FPU, absolute addressing, no small-data section.
set(KARVO_GUEST_CFLAGS
  -march=r3000 -mabi=32 -mfp32 -msoft-float -mno-abicalls -fno-pic -mno-llsc -G0
  -O2 -ffreestanding -nostdlib -fno-builtin -std=gnu11 -Wall -Wextra
  -I${KARVO_GUEST_SUPPORT})
execute_process(COMMAND ${KARVO_MIPS_CC} -march=r3000 -mabi=32 -msoft-float -print-libgcc-file-name
  OUTPUT_VARIABLE KARVO_GUEST_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

function(karvo_add_guest_program name)
  cmake_parse_arguments(G "NO_CRT0" "LDSCRIPT" "SOURCES;DEPENDS;CFLAGS" ${ARGN})
  set(ld ${KARVO_GUEST_SUPPORT}/guest.ld)
  if(G_LDSCRIPT)
    get_filename_component(ld ${G_LDSCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT G_SOURCES)
    message(FATAL_ERROR "karvo_add_guest_program(${name}) needs SOURCES")
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  set(objs "")
  set(all_srcs ${G_SOURCES})
  if(NOT G_NO_CRT0)
    list(PREPEND all_srcs ${KARVO_GUEST_SUPPORT}/crt0.S)
  endif()
  foreach(src ${all_srcs})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${abs} NAME)
    set(obj ${objdir}/${base}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${KARVO_MIPS_CC} ${KARVO_GUEST_CFLAGS} ${G_CFLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${G_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "Compiling guest ${name}: ${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${objdir}/${name}.elf)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${KARVO_MIPS_CC} ${KARVO_GUEST_CFLAGS} -static -nostdlib
            -Wl,-T,${ld} -Wl,-e,_start -Wl,--build-id=none -Wl,-n
            ${objs} ${KARVO_GUEST_LIBGCC} -o ${elf}
    DEPENDS ${objs} ${ld}
    COMMENT "Linking guest ${name}"
    VERBATIM)
  set(exe ${KARVO_GUEST_DIR}/${name}.exe)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KARVO_GUEST_DIR}
    COMMAND $<TARGET_FILE:psxexe> ${elf} ${exe}
    DEPENDS ${elf} psxexe
    COMMENT "Writing guest/${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} DEPENDS ${exe})
  set_property(TARGET guest_${name} PROPERTY KARVO_GUEST_EXE ${exe})
  add_dependencies(karvo_guest_all guest_${name})
endfunction()

function(karvo_add_guest_disc name)
  cmake_parse_arguments(D "" "EXE;OUT_DIR;BOOT" "FILES;AUDIO;DEPENDS" ${ARGN})
  if(NOT D_EXE OR NOT TARGET guest_${D_EXE})
    message(FATAL_ERROR "karvo_add_guest_disc(${name}) needs EXE naming a guest program")
  endif()
  get_property(exe TARGET guest_${D_EXE} PROPERTY KARVO_GUEST_EXE)
  # The boot file's name on the disc: BOOT (a serial such as ABCD_123.45
  # gives the disc its identity), else the program's name.
  if(D_BOOT)
    set(boot ${D_BOOT})
  else()
    string(TOUPPER ${D_EXE}.EXE boot)
  endif()
  set(args "")
  set(deps "")
  foreach(f ${D_FILES})
    string(FIND ${f} "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "karvo_add_guest_disc(${name}): FILES entry ${f} is not DISCNAME=path")
    endif()
    string(SUBSTRING ${f} 0 ${eq} disc_name)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING ${f} ${after} -1 path)
    get_filename_component(path ${path} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args ${disc_name}=${path})
    list(APPEND deps ${path})
  endforeach()
  foreach(a ${D_AUDIO})
    get_filename_component(path ${a} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --audio ${path})
    list(APPEND deps ${path})
  endforeach()
  set(target_deps "")
  foreach(d ${D_DEPENDS})
    if(TARGET ${d})
      list(APPEND target_deps ${d})
    else()
      get_filename_component(path ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND deps ${path})
    endif()
  endforeach()
  set(out_dir ${KARVO_GUEST_DIR})
  if(D_OUT_DIR)
    get_filename_component(out_dir ${D_OUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(out ${out_dir}/${name})
  file(RELATIVE_PATH shown ${CMAKE_BINARY_DIR} ${out}.cue)
  add_custom_command(
    OUTPUT ${out}.bin ${out}.cue
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND $<TARGET_FILE:mkdisc> --out ${out} --boot ${boot} ${boot}=${exe} ${args}
    DEPENDS ${exe} ${deps} mkdisc
    COMMENT "Writing ${shown}"
    VERBATIM)
  add_custom_target(guest_disc_${name} DEPENDS ${out}.bin ${out}.cue)
  add_dependencies(guest_disc_${name} guest_${D_EXE} ${target_deps})
  set_property(TARGET guest_disc_${name} PROPERTY KARVO_GUEST_DISC ${out})
  add_dependencies(karvo_guest_all guest_disc_${name})
endfunction()
