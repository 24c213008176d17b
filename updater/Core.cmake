# Velqor's core. updater_portable (both builds): version numbers, entry counts, placement
# rules and listing-name checks. updater_core (Windows): configuration files, the update
# run, process ending and program launch, the file fetch and its digest check.
add_library(updater_portable STATIC Version.cpp Placement.cpp)
target_include_directories(updater_portable PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

if(NOT LUMETRA_NATIVE)
  # The host of the default update-server base URL http://<host>:9081/qel-mrtv/pnlx-nuk,
  # written back to UpdateConfig.ini after every successful run.
  set(VELQOR_UPDATE_HOST "update.lumetra.example" CACHE STRING
      "Host name of the default update server of Velqor")

  set(core_sources UpdateConfig.cpp ProcessControl.cpp UpdateRun.cpp)
  if(TARGET platform_http)
    list(APPEND core_sources Fetch.cpp)
  endif()
  add_library(updater_core STATIC ${core_sources})
  target_include_directories(updater_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(updater_core PRIVATE VELQOR_UPDATE_HOST="${VELQOR_UPDATE_HOST}")
  target_link_libraries(updater_core PUBLIC updater_portable platform_ui platform_win bcrypt)
  if(TARGET platform_http)
    target_link_libraries(updater_core PUBLIC platform_http)
  endif()
endif()

# updater_delta (both builds): the patch format and its bounded applier, on zlib.
add_library(updater_delta STATIC Delta.cpp)
target_include_directories(updater_delta PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
lumetra_link_zlib(updater_delta)
