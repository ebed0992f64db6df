# The installation: `cmake --install` lays the program folder out as the
# build output mirrors it (the programs, the libraries, "html/", "res/",
# "version.ini", "jypromptfile.ini"), under <prefix>/${VANTRO_INSTALL_DIR},
# and puts the menu entries and the icon in the XDG places of the prefix.
# The Debian package (scripts/package) is CPack's over the same rules.

include(GNUInstallDirs)
set(VANTRO_INSTALL_DIR "lib/vantro" CACHE STRING
  "The program folder, relative to the installation prefix")
option(VANTRO_INSTALL_UNINSTALLER_ENTRY
  "A menu entry for the uninstaller (a package is removed by its package manager instead)" ON)

# Every program and library built into the program folder (or a folder of
# it) is part of the installation, except what the tests put there.
function(vantro_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vantro_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

vantro_collect_targets(${PROJECT_SOURCE_DIR} vantro_all_targets)
foreach(target IN LISTS vantro_all_targets)
  get_target_property(type ${target} TYPE)
  get_target_property(source ${target} SOURCE_DIR)
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
  if(source MATCHES "^(tests|bench|fuzz)(/|$)")
    continue()
  endif()
  if(type STREQUAL "EXECUTABLE")
    get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
  elseif(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
    get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
  else()
    continue()
  endif()
  if(NOT output)
    continue()
  endif()
  file(RELATIVE_PATH output ${VANTRO_PROGRAM_DIR} ${output})
  if(output STREQUAL "")
    set(destination ${VANTRO_INSTALL_DIR})
  elseif(NOT output MATCHES "^\\.\\.(/|$)")
    set(destination ${VANTRO_INSTALL_DIR}/${output})
  else()
    continue()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination})
  # The build's run path also names the build folder: only "$ORIGIN" stays.
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
    NEW_RPATH \"\\\$ORIGIN\")")
endforeach()

# The files beside the program, as the build made them.
install(DIRECTORY ${VANTRO_PROGRAM_DIR}/html ${VANTRO_PROGRAM_DIR}/res DESTINATION ${VANTRO_INSTALL_DIR})
install(FILES ${VANTRO_PROGRAM_DIR}/version.ini ${VANTRO_PROGRAM_DIR}/jypromptfile.ini
  DESTINATION ${VANTRO_INSTALL_DIR})

# The menu entries name the installed programs by absolute path, and the
# uninstaller learns from "install.ini" the data folder that holds them and
# the icon: all three are written at install time, when the prefix is known.
set(vantro_entries ${CMAKE_BINARY_DIR}/install-entries)
set(vantro_icon_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(CODE "
  set(program \"\${CMAKE_INSTALL_PREFIX}/${VANTRO_INSTALL_DIR}\")
  set(data \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  file(MAKE_DIRECTORY \"${vantro_entries}\")
  file(WRITE \"${vantro_entries}/vantro.desktop\"
\"[Desktop Entry]
Type=Application
Name=Vantro
Comment=Company messenger
Exec=\\\"\${program}/swapstart\\\"
Path=\${program}
Icon=vantro
Terminal=false
Categories=Network;InstantMessaging;
\")
  file(WRITE \"${vantro_entries}/卸载vantro.desktop\"
\"[Desktop Entry]
Type=Application
Name=卸载vantro
Name[en]=Uninstall Vantro
Exec=\\\"\${program}/unsetter\\\"
Path=\${program}
Icon=vantro
Terminal=true
Categories=Network;
\")
  file(WRITE \"${vantro_entries}/install.ini\" \"[install]\\ndatadir=\${data}\\n\")
")
install(FILES ${vantro_entries}/vantro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/vantro)
if(VANTRO_INSTALL_UNINSTALLER_ENTRY)
  install(FILES ${vantro_entries}/卸载vantro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/vantro)
endif()
install(FILES ${vantro_entries}/install.ini DESTINATION ${VANTRO_INSTALL_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/hubstage/res/vantro.svg DESTINATION ${vantro_icon_dir})

# The Debian package of the installation (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Company messenger beside an office-automation web system")
set(CPACK_PACKAGE_CONTACT "Vantro developers <vantro@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found beside the programs ($ORIGIN).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VANTRO_PROGRAM_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
