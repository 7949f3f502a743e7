# Release packages (cpack). Windows: a ZIP holding one folder, quillow/, with
# the executable, README.txt (how to run it and change its service, then the
# licences of all the exe holds) and a quillow.ini whose service is left commented out; the exe is
# linked statically, so it needs no DLLs beside it. Linux: the Debian
# packages (cmake/DebianPackages.cmake).
set(CPACK_PACKAGE_NAME quillow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debug information stays in the build tree, not in what users download.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  include(WindowsTexts)
  quillow_windows_text(${PROJECT_BINARY_DIR}/windows/README.txt
    ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/packaging/windows/notices.txt)
  quillow_windows_text(${PROJECT_BINARY_DIR}/windows/quillow.ini
    ${PROJECT_SOURCE_DIR}/packaging/windows/quillow.ini)
  add_custom_target(quillow_windows_texts ALL DEPENDS
    ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/quillow.ini)
  install(TARGETS quillow RUNTIME DESTINATION quillow)
  install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/quillow.ini
    DESTINATION quillow)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(DebianPackages)
endif()
include(CPack)
