# Release packages (cpack). Windows: a ZIP holding the executable, README and
# licence at the top; the exe is linked statically, so it needs no DLLs
# beside it. Linux: the Debian packages (cmake/DebianPackages.cmake).
set(CPACK_PACKAGE_NAME quillow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debug information stays in the build tree, not in what users download.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  install(TARGETS quillow RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(DebianPackages)
endif()
include(CPack)
