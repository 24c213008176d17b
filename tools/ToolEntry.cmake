# lumetra_tool_entry(<target>): gives a command-line tool the shared entry of
# tools/ToolEntry.cpp (wmain on Windows, hence -municode).
function(lumetra_tool_entry target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ToolEntry.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
