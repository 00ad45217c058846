# The Vulkan renderer's shaders: GLSL in render/vk/shaders compiled to
# SPIR-V 1.3 at build time and embedded as C arrays (one header per stage)
# that the renderer includes from vk_shaders/; vk_cover.glsl is included by
# the fragment shaders that keep the native rasterizer's pixels.
find_program(KARVO_GLSLANG glslangValidator)
if(NOT KARVO_GLSLANG)
  message(FATAL_ERROR "glslangValidator not found: install glslang-tools (scripts/packages.txt)")
endif()
set(_vk_shader_dir ${CMAKE_SOURCE_DIR}/render/vk/shaders)
set(_vk_shader_out ${CMAKE_BINARY_DIR}/generated/vk_shaders)
file(MAKE_DIRECTORY ${_vk_shader_out})
set(_vk_shader_headers "")
set(_vk_shader_includes ${_vk_shader_dir}/vk_cover.glsl)
foreach(stage vk_geo.vert vk_geo.frag vk_tex.vert vk_tex.frag vk_blit.vert vk_blit.frag vk_pack.comp
    vk_present.vert vk_present.frag)
  string(REPLACE "." "_" var ${stage})
  set(out ${_vk_shader_out}/${var}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${KARVO_GLSLANG} -V --target-env vulkan1.1 --quiet --vn k_spv_${var} -o ${out} ${_vk_shader_dir}/${stage}
    DEPENDS ${_vk_shader_dir}/${stage} ${_vk_shader_includes}
    COMMENT "SPIR-V ${stage}" VERBATIM)
  list(APPEND _vk_shader_headers ${out})
endforeach()
add_custom_target(karvo_vk_shaders DEPENDS ${_vk_shader_headers})
if(TARGET karvo_render_vk)
  add_dependencies(karvo_render_vk karvo_vk_shaders)
  target_include_directories(karvo_render_vk PRIVATE ${CMAKE_BINARY_DIR}/generated)
endif()
