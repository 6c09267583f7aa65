# The Android log. On a device (NDK or AOSP) liblog is part of the platform.
# On Debian, android-liblog-dev provides the same header and library under an
# "android" sub-directory; on the host it prints each message to stderr.
if(ANDROID)
  find_library(ZCAL_LIBLOG log REQUIRED)
  add_library(zcal_liblog INTERFACE)
  target_link_libraries(zcal_liblog INTERFACE ${ZCAL_LIBLOG})
else()
  find_path(ZCAL_LIBLOG_INCLUDE android/log.h PATH_SUFFIXES android REQUIRED)
  find_library(ZCAL_LIBLOG NAMES log PATH_SUFFIXES android REQUIRED)
  get_filename_component(ZCAL_LIBLOG_DIR ${ZCAL_LIBLOG} DIRECTORY)
  add_library(zcal_liblog INTERFACE)
  target_include_directories(zcal_liblog INTERFACE ${ZCAL_LIBLOG_INCLUDE})
  target_link_libraries(zcal_liblog INTERFACE ${ZCAL_LIBLOG})
  # liblog lives outside the default search path on Debian.
  target_link_options(zcal_liblog INTERFACE "-Wl,-rpath,${ZCAL_LIBLOG_DIR}")
endif()
