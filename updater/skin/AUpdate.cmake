# AUpdate: the updater window (Windows build only). Its background picture is drawn at build
# time and carried in the resources of every program that links the window: the resource
# object is an interface source of skin_aupdate, so each consumer links it in.
if(NOT LUMETRA_NATIVE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(aupdate_background ${CMAKE_CURRENT_BINARY_DIR}/aupdate/background.png)
  add_custom_command(
    OUTPUT ${aupdate_background}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/art/make_background.py
            ${aupdate_background}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/art/make_background.py
            ${CMAKE_CURRENT_SOURCE_DIR}/art/make_skin.py
    COMMENT "Drawing the updater window's background"
    VERBATIM)
  add_custom_target(aupdate_background DEPENDS ${aupdate_background})

  set(AUPDATE_BACKGROUND ${aupdate_background})
  configure_file(AUpdate.rc.in ${CMAKE_CURRENT_BINARY_DIR}/aupdate/AUpdate.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/aupdate/AUpdate.rc PROPERTIES
                              OBJECT_DEPENDS ${aupdate_background})
  add_library(skin_aupdate_res OBJECT ${CMAKE_CURRENT_BINARY_DIR}/aupdate/AUpdate.rc)
  add_dependencies(skin_aupdate_res aupdate_background)

  add_library(skin_aupdate STATIC AUpdate.cpp)
  target_include_directories(skin_aupdate PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_sources(skin_aupdate INTERFACE $<TARGET_OBJECTS:skin_aupdate_res>)
  add_dependencies(skin_aupdate skin_aupdate_res)
  target_link_libraries(skin_aupdate PUBLIC skin_resloader skin_imgbtn updater_core
                        platform_http platform_ui wininet)
endif()
