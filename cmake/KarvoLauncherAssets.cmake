# The launcher's pictures and fonts beside the program (assets/img,
# assets/fonts): pictures drawn by our own script, fonts copied from Debian's
# font packages (the Japanese one cut down). A font that is not installed is
# left out; the launcher then falls back to ImGui's built-in font.
find_program(KARVO_PYTHON3 python3 REQUIRED)
set(launcher_assets ${CMAKE_BINARY_DIR}/assets)
set(launcher_images_py ${CMAKE_SOURCE_DIR}/tools/assets/make_launcher_images.py)
set(launcher_images verdict_ok verdict_warn verdict_bad verdict_none memcard boxart pad pad_analog pad_digital
    brand_mark brand_psx)
list(TRANSFORM launcher_images PREPEND ${launcher_assets}/img/)
list(TRANSFORM launcher_images APPEND .tga)
add_custom_command(
  OUTPUT ${launcher_images}
  COMMAND ${KARVO_PYTHON3} -B ${launcher_images_py} ${launcher_assets}/img
  DEPENDS ${launcher_images_py}
  COMMENT "Drawing the launcher's pictures")

set(launcher_fonts "")
foreach(pair
    "/usr/share/fonts/truetype/lato/Lato-Regular.ttf|LatoLatin-Regular.ttf"
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf|NotoSansSymbols2-Regular.ttf")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${from})
    add_custom_command(
      OUTPUT ${launcher_assets}/fonts/${to}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${launcher_assets}/fonts
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${launcher_assets}/fonts/${to}
      DEPENDS ${from})
    list(APPEND launcher_fonts ${launcher_assets}/fonts/${to})
  endif()
endforeach()

# The Japanese font: Noto Sans CJK JP cut down to the code points ImGui
# loads for Japanese (printed by a small tool over ImGui's own table), so the
# program carries under a megabyte instead of the whole collection.
set(launcher_cjk /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc)
# fontTools comes with Debian's python3-fonttools, so the system interpreter
# is asked when the one on PATH (a virtual env, pyenv) lacks it.
set(launcher_font_python "")
foreach(py ${KARVO_PYTHON3} /usr/bin/python3)
  if(NOT launcher_font_python AND EXISTS ${py})
    execute_process(COMMAND ${py} -c "import fontTools.subset"
      RESULT_VARIABLE py_rc OUTPUT_QUIET ERROR_QUIET)
    if(py_rc EQUAL 0)
      set(launcher_font_python ${py})
    endif()
  endif()
endforeach()
if(NOT KARVO_IMGUI)
  message(STATUS "Launcher: no Japanese font (ImGui is not available)")
elseif(NOT EXISTS ${launcher_cjk})
  message(STATUS "Launcher: no Japanese font (${launcher_cjk} is missing: install fonts-noto-cjk)")
elseif(NOT launcher_font_python)
  message(STATUS "Launcher: no Japanese font (python3 has no fontTools: install python3-fonttools)")
else()
  add_executable(jp_glyph_ranges ${CMAKE_SOURCE_DIR}/tools/assets/jp_glyph_ranges.cpp)
  target_include_directories(jp_glyph_ranges SYSTEM PRIVATE /usr/include/imgui)
  target_link_libraries(jp_glyph_ranges PRIVATE ${KARVO_IMGUI_CORE} ${KARVO_STB_LIB})
  set(launcher_jp_ranges ${CMAKE_BINARY_DIR}/assets_work/jp_glyph_ranges.txt)
  set(launcher_jp_font ${launcher_assets}/fonts/NotoSansJP-Subset.ttf)
  set(launcher_jp_py ${CMAKE_SOURCE_DIR}/tools/assets/subset_jp_font.py)
  add_custom_command(
    OUTPUT ${launcher_jp_ranges}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/assets_work
    COMMAND jp_glyph_ranges > ${launcher_jp_ranges}
    DEPENDS jp_glyph_ranges)
  add_custom_command(
    OUTPUT ${launcher_jp_font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${launcher_assets}/fonts
    COMMAND ${launcher_font_python} -B ${launcher_jp_py} ${launcher_cjk} ${launcher_jp_ranges} ${launcher_jp_font}
    DEPENDS ${launcher_jp_py} ${launcher_jp_ranges} ${launcher_cjk}
    COMMENT "Cutting the launcher's Japanese font")
  list(APPEND launcher_fonts ${launcher_jp_font})
endif()

add_custom_target(karvo_launcher_assets ALL DEPENDS ${launcher_images} ${launcher_fonts})

