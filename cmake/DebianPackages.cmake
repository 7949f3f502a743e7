# The Debian packages, one per component: quillow (the client) and, when the
# service is built, quillow-service with its units, defaults file and
# maintainer scripts; with QUILLOW_WINDOWS_CLIENT_EXE naming a cross-built
# quillow.exe, also quillow-windows, which holds it for the service to hand
# out. `cpack -G DEB` in the build folder writes quillow_<version>_amd64.deb,
# quillow-service_<version>_amd64.deb and quillow-windows_<version>_all.deb.
# scripts/build-packages.sh makes all of them from a clean checkout.
include(GNUInstallDirs)

set(deb_sources ${PROJECT_SOURCE_DIR}/packaging/deb)
set(deb_files ${PROJECT_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${deb_files})

# The changelog's newest entry is this version: a package whose changelog
# names another version is refused by the archive tools.
file(STRINGS ${deb_sources}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quillow \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog must start with an entry for ${PROJECT_VERSION}")
endif()

# The copyright file in Debian's machine-readable form, with the licence text
# from LICENSE past its title and copyright paragraphs, indented one space,
# blank lines written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license_text "${license_text}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(QUILLOW_LICENSE_TEXT " ${license_text}")
configure_file(${deb_sources}/copyright.in ${deb_files}/copyright @ONLY)

# Debian wants documentation compressed with gzip -9n: no name or time in the
# header, so the same input makes the same package.
function(quillow_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input} VERBATIM)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/docs/man/quillow.1.in ${deb_files}/quillow.1 @ONLY)
quillow_gzip(${deb_files}/quillow.1 ${deb_files}/quillow.1.gz)
quillow_gzip(${deb_sources}/changelog ${deb_files}/changelog.gz)
set(generated_files ${deb_files}/quillow.1.gz ${deb_files}/changelog.gz)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client)
install(TARGETS quillow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${deb_files}/quillow.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${deb_files}/copyright ${deb_files}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillow COMPONENT client)
# Each package's README.Debian: what it holds and where to start.
function(quillow_readme_debian package component)
  install(FILES ${deb_sources}/doc/${package}.README.Debian
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME README.Debian
    COMPONENT ${component})
endfunction()
quillow_readme_debian(quillow client)

if(TARGET quillow-service)
  list(APPEND CPACK_COMPONENTS_ALL service)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/quillow-service.8.in ${deb_files}/quillow-service.8.in
                 @ONLY)
  add_custom_command(OUTPUT ${deb_files}/quillow-service.8
    COMMAND quillow-service-docs manual ${deb_files}/quillow-service.8.in ${deb_files}/quillow-service.8
    DEPENDS quillow-service-docs ${deb_files}/quillow-service.8.in VERBATIM)
  add_custom_command(OUTPUT ${deb_files}/quillow-service.default
    COMMAND quillow-service-docs defaults ${deb_files}/quillow-service.default
    DEPENDS quillow-service-docs VERBATIM)
  quillow_gzip(${deb_files}/quillow-service.8 ${deb_files}/quillow-service.8.gz)
  list(APPEND generated_files ${deb_files}/quillow-service.8.gz ${deb_files}/quillow-service.default)

  install(TARGETS quillow-service RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT service)
  install(FILES ${deb_files}/quillow-service.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
          COMPONENT service)
  install(FILES ${deb_files}/copyright ${deb_files}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillow-service COMPONENT service)
  quillow_readme_debian(quillow-service service)
  install(PROGRAMS ${deb_sources}/without-systemd
    DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillow-service COMPONENT service)
  # Debian's places, whatever the prefix: units where systemd looks for a
  # package's units, the defaults file where Debian keeps them.
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/quillow-service.service
                ${PROJECT_SOURCE_DIR}/deploy/quillow-service.socket
    DESTINATION /lib/systemd/system COMPONENT service)
  install(FILES ${deb_files}/quillow-service.default DESTINATION /etc/default
    RENAME quillow-service COMPONENT service)
endif()

# The Windows client, as cross-built elsewhere (a CMake build cannot hold two
# toolchains): the file itself goes in, data for the service, not a program
# of this machine.
set(QUILLOW_WINDOWS_CLIENT_EXE "" CACHE FILEPATH
  "A cross-built quillow.exe to package as quillow-windows (empty: no such package)")
if(QUILLOW_WINDOWS_CLIENT_EXE)
  list(APPEND CPACK_COMPONENTS_ALL windows)
  configure_file(${deb_sources}/copyright-windows.in ${deb_files}/copyright-windows @ONLY)
  install(FILES ${QUILLOW_WINDOWS_CLIENT_EXE}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quillow/windows COMPONENT windows)
  install(FILES ${deb_files}/copyright-windows DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillow-windows
    RENAME copyright COMPONENT windows)
  install(FILES ${deb_files}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillow-windows COMPONENT windows)
  quillow_readme_debian(quillow-windows windows)
endif()
add_custom_target(quillow_package_files ALL DEPENDS ${generated_files})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "The Quillow developers <maintainers@users.noreply.c-seed-052454f3.example>")
set(CPACK_DEBIAN_PACKAGE_SOURCE quillow)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quillow)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION graphics)
# Suggested, not recommended: apt installs recommendations by default, and a
# desktop that wants the converter, pointed at a team's service, should not
# get a network service with it.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS quillow-service)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"convert Windows icons to PNG through a conversion service
quillow uploads each icon file (.ico, .cur) that matches a pattern to a
conversion service over HTTP and writes every image in it beside the
input as a PNG file. By default it talks to the service on this machine,
which the quillow-service package provides; QUILLOW_SERVICE or a
quillow.ini points it at another one.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quillow-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS quillow-windows)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${deb_sources}/postinst ${deb_sources}/prerm ${deb_sources}/postrm ${deb_sources}/conffiles)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
"HTTP service that converts Windows icons to PNG
quillow-service decodes the icons that the quillow client uploads and
serves every image in them as PNG, with a web page to convert in the
browser. systemd starts it on its socket at port 80 of this machine only
(loopback), as a dynamic user in a sandbox; its options live in
/etc/default/quillow-service.")

set(CPACK_DEBIAN_WINDOWS_PACKAGE_NAME quillow-windows)
set(CPACK_DEBIAN_WINDOWS_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_WINDOWS_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_WINDOWS_DESCRIPTION
"Windows build of the quillow client, for quillow-service to hand out
This package holds quillow.exe, the quillow icon converter built for
64-bit Windows, as a file for quillow-service: with a public address set,
the service's web page offers it as a ZIP already pointed at that service.
Nothing in it runs on this machine.")
