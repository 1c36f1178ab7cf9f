# What every POSIX system shares, for the platform folders that stand on it.
list(APPEND VELTO_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parent_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spawn_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temporary_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp
)
