# What every POSIX system shares, for the platform folders that stand on it
# (VELTO_POSIX_PATH_DIR, the folder that includes this), and the files in
# which each such folder has its own ways, of the same names in each.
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
  ${CMAKE_CURRENT_LIST_DIR}/watch_thread.cpp
)
foreach(own done_signal pages parent_watch pipes signals spawn)
  list(APPEND VELTO_PLATFORM_SOURCES ${VELTO_POSIX_PATH_DIR}/${own}.cpp)
endforeach()
