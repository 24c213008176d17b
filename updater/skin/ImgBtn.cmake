# ImgBtn: the picture push button, on the UI layer (Windows build only).
if(NOT LUMETRA_NATIVE)
  add_library(skin_imgbtn STATIC ImgBtn.cpp)
  target_include_directories(skin_imgbtn PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(skin_imgbtn PUBLIC platform_ui)
endif()
