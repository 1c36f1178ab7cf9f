# The core of velto-mcp, every source but main.cpp, as one list that the
# program's build and the fuzz build (fuzz/CMakeLists.txt) both include, so
# that the fuzzers run the very code the program runs.
#
# VELTO_PLATFORM names the folder of operating-system services under
# src/platform: any folder there with a platform.cmake, which lists its own
# sources in VELTO_PLATFORM_SOURCES (linux: Linux's own; posix: the portable
# POSIX ones that macOS and the other systems take; both take what every
# POSIX system shares from unix/; windows: Win32's). Sets VELTO_PLATFORM_IN_USE (that folder),
# VELTO_SRC (src/) and VELTO_CORE_SOURCES.
get_filename_component(VELTO_SRC ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
set(VELTO_PLATFORM auto CACHE STRING "Platform services: a folder of src/platform (linux, posix, windows), or auto (linux on Linux, windows on Windows, else posix)")
set_property(CACHE VELTO_PLATFORM PROPERTY STRINGS auto linux posix windows)
if(VELTO_PLATFORM STREQUAL "auto")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(VELTO_PLATFORM_IN_USE linux)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(VELTO_PLATFORM_IN_USE windows)
  else()
    set(VELTO_PLATFORM_IN_USE posix)
  endif()
elseif(VELTO_PLATFORM MATCHES "^[a-z0-9_]+$" AND EXISTS ${VELTO_SRC}/platform/${VELTO_PLATFORM}/platform.cmake)
  set(VELTO_PLATFORM_IN_USE ${VELTO_PLATFORM})
else()
  message(FATAL_ERROR "VELTO_PLATFORM is auto or a folder of src/platform with a platform.cmake (linux, posix, windows), not \"${VELTO_PLATFORM}\"")
endif()
message(STATUS "Platform services: ${VELTO_PLATFORM_IN_USE}")

set(VELTO_PLATFORM_SOURCES)
include(${VELTO_SRC}/platform/${VELTO_PLATFORM_IN_USE}/platform.cmake)
set(VELTO_CORE_SOURCES
  ${VELTO_PLATFORM_SOURCES}
  ${VELTO_SRC}/platform/escape_kernels.cpp
  ${VELTO_SRC}/platform/memory.cpp
  ${VELTO_SRC}/platform/memory_budget.cpp
  ${VELTO_SRC}/surface/surface.cpp
  ${VELTO_SRC}/json/utf8.cpp
  ${VELTO_SRC}/json/json.cpp
  ${VELTO_SRC}/json/text_escape.cpp
  ${VELTO_SRC}/json/json_tape.cpp
  ${VELTO_SRC}/node/in_flight_call.cpp
  ${VELTO_SRC}/node/curl_command.cpp
  ${VELTO_SRC}/node/curl_output.cpp
  ${VELTO_SRC}/node/node_body.cpp
  ${VELTO_SRC}/node/curl_run.cpp
  ${VELTO_SRC}/reply/chunked_output.cpp
  ${VELTO_SRC}/reply/escaped_text.cpp
  ${VELTO_SRC}/reply/wire_writer.cpp
  ${VELTO_SRC}/reply/node_reply.cpp
  ${VELTO_SRC}/reply/reply.cpp
  ${VELTO_SRC}/protocol/envelope.cpp
  ${VELTO_SRC}/protocol/envelope_look.cpp
  ${VELTO_SRC}/protocol/lifecycle.cpp
  ${VELTO_SRC}/tools/tool_list.cpp
  ${VELTO_SRC}/tools/tool_result.cpp
  ${VELTO_SRC}/tools/tool_call.cpp
  ${VELTO_SRC}/app/startup.cpp
  ${VELTO_SRC}/app/line_reader.cpp
  ${VELTO_SRC}/app/message_loop.cpp
  ${VELTO_SRC}/app/router.cpp
)
