# Md5: the RFC 1321 digest, portable (both builds).
add_library(skin_md5 STATIC Md5.cpp)
target_include_directories(skin_md5 PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(skin_md5 PUBLIC skin_portable)
