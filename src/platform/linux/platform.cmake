# The Linux platform: Linux's own services, on what every POSIX system shares.
include(${CMAKE_CURRENT_LIST_DIR}/../unix/unix.cmake)
list(APPEND VELTO_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/done_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parent_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp
)
