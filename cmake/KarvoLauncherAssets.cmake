# The launcher's pictures and fonts beside the program (assets/img,
# assets/fonts): pictures drawn by our own script, fonts copied from Debian's
# font packages. A font that is not installed is left out; the launcher then
# falls back to ImGui's built-in font.
find_program(KARVO_PYTHON3 python3 REQUIRED)
set(launcher_assets ${CMAKE_BINARY_DIR}/assets)
set(launcher_images_py ${CMAKE_SOURCE_DIR}/tools/assets/make_launcher_images.py)
set(launcher_images verdict_ok verdict_warn verdict_bad verdict_none memcard boxart pad pad_analog pad_digital)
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
add_custom_target(karvo_launcher_assets ALL DEPENDS ${launcher_images} ${launcher_fonts})
