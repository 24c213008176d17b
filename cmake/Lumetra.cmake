# Shared build rules. Every folder uses these functions; each is a no-op in the build
# it does not belong to, so a folder's CMakeLists.txt serves both builds.

set(LUMETRA_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(LUMETRA_TESTBIN_DIR ${CMAKE_BINARY_DIR}/testbin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${LUMETRA_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${LUMETRA_BIN_DIR})

if(LUMETRA_NATIVE)
  set(LUMETRA_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
  add_compile_options(${LUMETRA_SANITIZE} -fsanitize=fuzzer-no-link -g -O1)
  add_link_options(${LUMETRA_SANITIZE})
  add_compile_definitions(LUMETRA_NATIVE=1)
  set(LUMETRA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  set(LUMETRA_FUZZ_SECONDS 20 CACHE STRING "Budget of each fuzz target in the smoke run")
else()
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                          _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(LUMETRA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/winerun.sh.in ${CMAKE_BINARY_DIR}/winerun.sh
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/winerun.sh)
endif()

enable_testing()

# GoogleTest from Debian's source package, built by each build with its own compiler.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
    # The sanitizers watch the code under test; instrumenting GoogleTest itself doubled
    # the native tree's longest compile (gtest-all 17 s against 10 s) for nothing.
    if(LUMETRA_NATIVE)
      target_compile_options(${t} PRIVATE -fno-sanitize=all)
    endif()
  endforeach()
endif()

# GoogleTest's header is most of a test source's compile time (1.4 s of 2 at -O0 under
# MinGW): the Windows test programs share one precompiled copy, made with their flags
# (-O0, see the top-level CMakeLists.txt) and used only by their own sources. A copy that
# no longer fits (-Winvalid-pch warns) is read as the plain header: slower, never wrong.
if(NOT LUMETRA_NATIVE AND NOT TARGET lumetra_test_pch)
  file(WRITE ${CMAKE_BINARY_DIR}/lumetra_test_pch.cpp
       "// Holds the test programs' precompiled GoogleTest header.\n")
  add_library(lumetra_test_pch STATIC ${CMAKE_BINARY_DIR}/lumetra_test_pch.cpp)
  target_link_libraries(lumetra_test_pch PRIVATE gtest)
  target_compile_options(lumetra_test_pch PRIVATE -O0)
  target_precompile_headers(lumetra_test_pch PRIVATE <gtest/gtest.h>)
endif()

# lumetra_link_zlib(<target>): zlib, the one library inside the deliverables: Debian's in
# the native build, MinGW's static one in the Windows build.
function(lumetra_link_zlib target)
  if(LUMETRA_NATIVE)
    find_package(ZLIB REQUIRED)
    target_link_libraries(${target} PUBLIC ZLIB::ZLIB)
  else()
    find_library(LUMETRA_MINGW_ZLIB NAMES libz.a z REQUIRED)
    target_link_libraries(${target} PUBLIC ${LUMETRA_MINGW_ZLIB})
  endif()
endfunction()

# lumetra_wine_locks(<var> <shard> locks...): the ctest RESOURCE_LOCK names of objects
# inside one Wine (processes, named objects, registry, services, the display's pointer) for
# a test of that shard of the session (scripts/session.sh): shard 1's keep their names,
# another shard's are its own, since its Wine shares none of them.
function(lumetra_wine_locks var shard)
  set(locks)
  foreach(lock ${ARGN})
    if(shard EQUAL 1)
      list(APPEND locks ${lock})
    else()
      list(APPEND locks ${lock}@${shard})
    endif()
  endforeach()
  set(${var} ${locks} PARENT_SCOPE)
endfunction()

# lumetra_wine_test(<name> SOURCES ... [LIBS ...] [LOCKS ...] [SHARD n] [TIMEOUT s]
#                   [COST s] [LABELS ...] [DEPENDS targets...])
# A GoogleTest program for Windows, run once by ctest under Wine. LOCKS names the objects
# inside Wine it touches (ctest RESOURCE_LOCK); SHARD, the test session's Wine it runs in
# (1 when not given): the tests of one chain of locks are spread over the shards so that
# the chains run side by side. COST, about its seconds on two cores, makes ctest start it
# early in a build that has no timings of its own yet (ctest starts the costliest first):
# the long ones, and those in a chain of tests that share a lock, which one at a time set
# the length of the whole run.
function(lumetra_wine_test name)
  if(LUMETRA_NATIVE)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;COST;SHARD" "SOURCES;LIBS;LOCKS;LABELS;DEPENDS" ${ARGN})
  if(NOT T_SHARD)
    set(T_SHARD 1)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMETRA_TESTBIN_DIR})
  target_link_libraries(${name} PRIVATE lumetra_testsupport gtest_main gmock ${T_LIBS})
  target_precompile_headers(${name} REUSE_FROM lumetra_test_pch)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(T_SHARD EQUAL 1)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${LUMETRA_TESTBIN_DIR})
  else()
    add_test(NAME ${name}
             COMMAND ${CMAKE_BINARY_DIR}/winerun.sh --shard=${T_SHARD} $<TARGET_FILE:${name}>
                     --gtest_color=no
             WORKING_DIRECTORY ${LUMETRA_TESTBIN_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "wine;${T_LABELS}")
  if(T_LOCKS)
    lumetra_wine_locks(locks ${T_SHARD} ${T_LOCKS})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# lumetra_native_test(<name> SOURCES ... [LIBS ...] [COST s])
# A GoogleTest program of portable code, built with ASan/UBSan (COST as above).
function(lumetra_native_test name)
  if(NOT LUMETRA_NATIVE)
    return()
  endif()
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMETRA_TESTBIN_DIR})
  target_link_libraries(${name} PRIVATE gtest_main gmock ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS native)
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# lumetra_fuzz_target(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target; ctest runs it for LUMETRA_FUZZ_SECONDS and fails on a crash.
function(lumetra_fuzz_target name)
  if(NOT LUMETRA_NATIVE)
    return()
  endif()
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMETRA_FUZZ_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set(work ${LUMETRA_FUZZ_DIR}/${name}.corpus)
  set(seed_args)
  if(T_CORPUS)
    set(seed_args ${T_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   ${PROJECT_SOURCE_DIR}/scripts/fuzz-smoke.sh $<TARGET_FILE:${name}>
                   ${work} ${LUMETRA_FUZZ_SECONDS} ${seed_args})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()
