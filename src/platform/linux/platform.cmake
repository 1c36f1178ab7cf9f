# The Linux platform: Linux's own services, on what every POSIX system shares.
set(VELTO_POSIX_PATH_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../unix/unix.cmake)
