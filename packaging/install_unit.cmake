# Run by `cmake --install` and cpack: writes corvane.service for this install's prefix and
# installs it. The CORVANE_* values come from the install(CODE) just before this script.
set(CORVANE_BIN_DIR "${CMAKE_INSTALL_PREFIX}/${CORVANE_BIN_SUBDIR}")
set(CORVANE_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${CORVANE_DOC_SUBDIR}")
# One file per prefix: an install and a cpack run at the same time must not swap units.
string(MD5 prefixKey "${CMAKE_INSTALL_PREFIX}")
set(unitFile "${CORVANE_UNIT_WORK_DIR}/unit-${prefixKey}/corvane.service")
configure_file("${CORVANE_UNIT_TEMPLATE}" "${unitFile}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CORVANE_UNIT_SUBDIR}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${unitFile}")
