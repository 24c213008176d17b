# Gipl: PNG window imaging. skin_gipl_pixels is the portable pixel code (both builds; the
# shipped scalers use SSE2, which the i686 build enables for that file only); skin_gipl is
# the layer over the UI framework's bitmaps and PNG pictures and the window regions
# (Windows build only).
add_library(skin_gipl_pixels STATIC GiplPixels.cpp GiplZoom.cpp)
target_include_directories(skin_gipl_pixels PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(skin_gipl_pixels PUBLIC skin_portable)
if(NOT LUMETRA_NATIVE)
  # Windows keeps 32-bit stacks 4-byte aligned: realign where SSE2 values are spilled.
  set_source_files_properties(GiplZoom.cpp PROPERTIES COMPILE_OPTIONS "-msse2;-mstackrealign")

  add_library(skin_gipl STATIC Gipl.cpp)
  target_include_directories(skin_gipl PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(skin_gipl PUBLIC skin_gipl_pixels platform_ui gdi32)
endif()
