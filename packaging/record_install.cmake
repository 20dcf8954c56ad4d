# Run last by `cmake --install` and cpack: writes what the install rules put down, relative to the
# prefix, for `make uninstall` (uninstall.cmake). CMake's own install_manifest.txt names the prefix
# of whichever install ran last (the tests' and cpack's too); this record holds for any prefix and
# any DESTDIR. CORVANE_INSTALL_RECORD and CORVANE_OWN_FOLDERS come from the install(CODE) before it.
set(lines "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${file}" NORMALIZE underPrefix)
  if(underPrefix)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  endif()
  string(APPEND lines "file ${file}\n")
endforeach()
foreach(folder IN LISTS CORVANE_OWN_FOLDERS)
  string(APPEND lines "folder ${folder}\n")
endforeach()
# Written aside, then renamed: installs that run at once each leave a whole record.
string(RANDOM LENGTH 8 tag)
file(WRITE "${CORVANE_INSTALL_RECORD}.${tag}" "${lines}")
file(RENAME "${CORVANE_INSTALL_RECORD}.${tag}" "${CORVANE_INSTALL_RECORD}")
