# Velqor.exe, the updater (Windows build only): the entry, its manifest and the exports.
# The skin's units are linked whole so that everything they mark VELQOR_API is exported,
# and --kill-at drops the @n of the __stdcall names.
if(NOT LUMETRA_NATIVE)
  set(VELQOR_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/Velqor.manifest)
  configure_file(Velqor.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Velqor.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Velqor.rc PROPERTIES
                              OBJECT_DEPENDS ${VELQOR_MANIFEST})

  # velqor_program(NAME [SOURCES...]): the program under another name with sources of its
  # own linked first (a test build's listing keys, TrustedKeys.cpp, for one).
  function(velqor_program name)
    set(velqor_whole skin_aupdate skin_msgbox skin_imgbtn skin_resloader skin_commclass
                     skin_gipl skin_actimg)
    add_executable(${name} WIN32 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Velqor.cpp
                   ${CMAKE_BINARY_DIR}/updater/Velqor.rc ${ARGN})
    set(velqor_archives)
    foreach(lib IN LISTS velqor_whole)
      list(APPEND velqor_archives $<TARGET_FILE:${lib}>)
    endforeach()
    target_link_options(${name} PRIVATE -municode -Wl,--kill-at
                        -Wl,--whole-archive ${velqor_archives} -Wl,--no-whole-archive)
    target_link_libraries(${name} PRIVATE ${velqor_whole})
  endfunction()
  velqor_program(Velqor)
endif()
