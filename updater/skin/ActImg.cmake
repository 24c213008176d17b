# ActImg: the animated frame-strip control, on the UI layer (Windows build only).
if(NOT LUMETRA_NATIVE)
  add_library(skin_actimg STATIC ActImg.cpp)
  target_include_directories(skin_actimg PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(skin_actimg PUBLIC platform_ui)
endif()
