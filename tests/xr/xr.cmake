# The OpenXR bridge's test program drives the live bridge through a stand-in
# runtime; the loader finds it through a manifest the test writes.
if(KARVO_OPENXR)
  add_library(karvo_xr_standin MODULE ${CMAKE_CURRENT_LIST_DIR}/standin_runtime.c)
  set_target_properties(karvo_xr_standin PROPERTIES C_VISIBILITY_PRESET hidden)
  target_link_libraries(karvo_xr_standin PRIVATE OpenXR::headers)
  add_dependencies(test_xr karvo_xr_standin)
  target_compile_definitions(test_xr PRIVATE KARVO_HAVE_OPENXR=1
    KARVO_XR_STANDIN="$<TARGET_FILE:karvo_xr_standin>")
endif()
# The GL render-pass tests hand published stereo pairs to the same stand-in.
if(KARVO_OPENXR AND TARGET test_gl)
  add_dependencies(test_gl karvo_xr_standin)
  target_compile_definitions(test_gl PRIVATE KARVO_XR_STANDIN="$<TARGET_FILE:karvo_xr_standin>")
endif()
if(KARVO_OPENXR AND TARGET test_gl_slow)
  add_dependencies(test_gl_slow karvo_xr_standin)
endif()
