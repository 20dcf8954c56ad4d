# Installing and packaging: `cmake --install` puts corvane, its systemd unit and the README under
# the prefix; `cpack` (the `package` target) makes a Debian package of the same files.
include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/service_account.cmake)
set(CORVANE_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Folder for corvane.service, relative to the install prefix")
set(CORVANE_PACKAGE_MAINTAINER "Corvane developers <corvane@invalid>" CACHE STRING
    "Maintainer field of the Debian package")

# The example settings go with the documentation; the unit reads /etc/corvane/corvane.env when an
# operator has made one from it, so an upgrade never overwrites the operator's file.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/corvane.env
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the installed program, so it is written at install time, when the prefix is
# known: `cmake --install --prefix P` and cpack (prefix /usr) each get their own paths.
install(CODE "
  set(CORVANE_UNIT_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/corvane.service.in\")
  set(CORVANE_UNIT_WORK_DIR \"${CMAKE_BINARY_DIR}/packaging\")
  set(CORVANE_BIN_SUBDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(CORVANE_DOC_SUBDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(CORVANE_UNIT_SUBDIR \"${CORVANE_SYSTEMD_UNIT_DIR}\")
  set(CORVANE_SERVICE_USER \"${CORVANE_SERVICE_USER}\")
  set(CORVANE_SERVICE_HOME \"${CORVANE_SERVICE_HOME}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_unit.cmake)

# Last of the install rules: the list of what they put down, for `make uninstall`.
install(CODE "
  set(CORVANE_INSTALL_RECORD \"${CMAKE_BINARY_DIR}/installed_files.txt\")
  set(CORVANE_OWN_FOLDERS \"${CMAKE_INSTALL_DOCDIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/record_install.cmake)

# The Debian package. Its maintainer scripts create the service account and tell systemd about
# the unit; they do not enable or start it, since the bot cannot run before its keybase is
# signed in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.1.0)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keybase chat bot that drives a team's Tesla")
# The summary above is the first line of the package's description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Members of a Keybase team link a Tesla account once, then list the cars, honk,\n\
flash the lights, lock and unlock, open a trunk, control charging and climate,\n\
start the car remotely and run any of these later, all from the team's chat.\n\
Runs as a systemd service through the keybase program of a signed-in account.")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from the binary itself (dpkg-shlibdeps, in dpkg-dev); adduser is for
# postinst. Without dpkg-shlibdeps, a fixed list of what the program links.
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the Debian package gets a fixed "
                 "list of dependencies")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libc6, libcurl4, libgcc-s1, libssl3, libstdc++6")
  if(TARGET simdjson::simdjson)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsimdjson14")
  endif()
endif()
# keybase comes from Keybase's own repository, so it cannot be a hard dependency.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "keybase")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${CMAKE_BINARY_DIR}/packaging/debian/${script}
                 @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/debian/${script})
endforeach()
include(CPack)
