# Msgbox: the skinned message box, on the picture button, the resource package and the PNG
# window imaging (Windows build only).
if(NOT LUMETRA_NATIVE)
  add_library(skin_msgbox STATIC Msgbox.cpp)
  target_include_directories(skin_msgbox PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(skin_msgbox PUBLIC skin_gipl skin_resloader skin_imgbtn platform_ui)
endif()
