# Velqor's core. updater_portable (both builds): version numbers, entry counts, placement
# rules and listing-name checks. updater_core (Windows): configuration files, the update
# run and its fetch session, process ending and program launch, the file fetch and its
# digest check, the signed listing's check.
add_library(updater_portable STATIC Version.cpp Placement.cpp ListingSeal.cpp)
target_include_directories(updater_portable PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(updater_portable PUBLIC platform_text)

if(NOT LUMETRA_NATIVE)
  # The host of the default update-server base URL http://<host>:9081/qel-mrtv/pnlx-nuk,
  # written back to UpdateConfig.ini after every successful run.
  set(VELQOR_UPDATE_HOST "update.lumetra.example" CACHE STRING
      "Host name of the default update server of Velqor")

  # The public keys whose signed listings the run takes, beside the host: each a file made
  # by "publish keygen" (KEYBASE.pub) or its 128 hexadecimal digits; more than one lets an
  # operator move to a new key. Empty: listings are taken unsigned, as they always were.
  set(VELQOR_TRUSTED_KEYS "" CACHE STRING
      "Public keys (files or hex, ';'-separated) whose signed listings Velqor takes")
  set(VELQOR_PRODUCT "Lumetra" CACHE STRING "Product name a signed listing must carry")
  set(velqor_keys "")
  foreach(item IN LISTS VELQOR_TRUSTED_KEYS)
    set(hex "${item}")
    if(EXISTS "${item}")
      file(STRINGS "${item}" line REGEX "^PublicKey=[0-9a-fA-F]+$" LIMIT_COUNT 1)
      string(REGEX REPLACE "^PublicKey=" "" hex "${line}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${item}")
    endif()
    if(NOT hex MATCHES "^[0-9a-fA-F]+$")
      message(FATAL_ERROR "VELQOR_TRUSTED_KEYS: '${item}' is neither a key file nor a key")
    endif()
    string(LENGTH "${hex}" digits)
    if(NOT digits EQUAL 128)
      message(FATAL_ERROR "VELQOR_TRUSTED_KEYS: '${item}' is not 128 hexadecimal digits")
    endif()
    string(APPEND velqor_keys "${hex},")
  endforeach()
  if(NOT VELQOR_PRODUCT MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "VELQOR_PRODUCT: letters, digits, '.', '_' and '-' only")
  endif()

  add_library(updater_core STATIC UpdateConfig.cpp ProcessControl.cpp UpdateRun.cpp Fetch.cpp
              ListingTrust.cpp PatchFetch.cpp)
  target_include_directories(updater_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(updater_core PRIVATE VELQOR_UPDATE_HOST="${VELQOR_UPDATE_HOST}")
  # The keys in a library of their own: a program that compiles TrustedKeys.cpp itself
  # (a test build with a test key) takes its own, and this one is never linked in.
  add_library(updater_trusted_keys STATIC TrustedKeys.cpp)
  target_compile_definitions(updater_trusted_keys PRIVATE VELQOR_TRUSTED_KEYS="${velqor_keys}"
                             VELQOR_PRODUCT="${VELQOR_PRODUCT}")
  target_link_libraries(updater_trusted_keys PUBLIC updater_core)
  target_link_libraries(updater_core PUBLIC updater_trusted_keys)
  # The runtime only: the core knows no window.
  target_link_libraries(updater_core PUBLIC updater_portable updater_delta platform_runtime
                        platform_http platform_win bcrypt)
endif()

# updater_delta (both builds): the patch format and its bounded applier, on zlib.
add_library(updater_delta STATIC Delta.cpp)
target_include_directories(updater_delta PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
lumetra_link_zlib(updater_delta)
