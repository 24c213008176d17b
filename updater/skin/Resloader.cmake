# Resloader: the resource package. The file format and its checks are portable (both
# builds: the package tool, native tests and fuzzing use them); the loader, which hands
# out the UI layer's pictures, is Windows only.
add_library(skin_package STATIC ResloaderPackage.cpp)
target_include_directories(skin_package PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(skin_package PUBLIC skin_md5)

if(NOT LUMETRA_NATIVE)
  add_library(skin_resloader STATIC Resloader.cpp)
  target_include_directories(skin_resloader PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(skin_resloader PUBLIC skin_package skin_imgbtn platform_ui platform_win)

  add_subdirectory(art)  # the default skin, bin/Data/Resource.dat
endif()
