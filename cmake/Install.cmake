# The installation: `cmake --install` lays the program folder out as the
# build output mirrors it (the programs, the libraries, "html/", "res/",
# "version.ini", "jypromptfile.ini"), under <prefix>/${VANTRO_INSTALL_DIR},
# and puts the menu entries and the icons in the XDG places of the prefix.
# The Debian package (scripts/package) is CPack's over the same rules.

include(GNUInstallDirs)
set(VANTRO_INSTALL_DIR "lib/vantro" CACHE STRING
  "The program folder, relative to the installation prefix")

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
set(vantro_installed_targets)
set(vantro_installed_destinations)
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
  list(APPEND vantro_installed_targets ${target})
  list(APPEND vantro_installed_destinations ${destination})
endforeach()

# What an installation needs built, as one target: scripts/run and
# scripts/package build it (the tests and benchmarks are not needed).
add_custom_target(vantro_installation)
add_dependencies(vantro_installation ${vantro_installed_targets} vantro_icons)

# An installation from a build that lacks part of it stops before it copies
# anything, and says what to build.
set(vantro_needed ${VANTRO_PROGRAM_DIR}/version.ini ${VANTRO_PROGRAM_DIR}/jypromptfile.ini
  ${VANTRO_PROGRAM_DIR}/res/logo.ico ${VANTRO_PROGRAM_DIR}/res/icons/hicolor/16x16/apps/vantro.png)
foreach(target IN LISTS vantro_installed_targets)
  list(APPEND vantro_needed "$<TARGET_FILE:${target}>")
endforeach()
install(CODE "
  set(missing)
  foreach(file IN ITEMS ${vantro_needed})
    if(NOT EXISTS \"\${file}\")
      string(REPLACE \"${VANTRO_PROGRAM_DIR}/\" \"\" file \"\${file}\")
      list(APPEND missing \"\${file}\")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing \", \" missing)
    message(FATAL_ERROR \"The build ${CMAKE_BINARY_DIR} lacks part of the installation (\${missing} in ${VANTRO_PROGRAM_DIR}); nothing was installed. Build it first: cmake --build ${CMAKE_BINARY_DIR} --target vantro_installation\")
  endif()
")

foreach(target destination IN ZIP_LISTS vantro_installed_targets vantro_installed_destinations)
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
# the icons: all three are written at install time, when the prefix is known.
# Each entry's name is in the desktop's language (English where it has none
# of ours).
set(vantro_entries ${CMAKE_BINARY_DIR}/install-entries)
install(CODE "
  set(program \"\${CMAKE_INSTALL_PREFIX}/${VANTRO_INSTALL_DIR}\")
  set(data \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  file(MAKE_DIRECTORY \"${vantro_entries}\")
  file(WRITE \"${vantro_entries}/vantro.desktop\"
\"[Desktop Entry]
Type=Application
Name=Vantro
GenericName=Company messenger
GenericName[zh_CN]=企业即时通讯
GenericName[zh_TW]=企業即時通訊
Comment=Chats, notices and mail beside the office-automation system
Comment[zh_CN]=与协同办公系统配合的聊天、通知和邮件
Comment[zh_TW]=與協同辦公系統配合的聊天、通知和郵件
Exec=\\\"\${program}/swapstart\\\"
Path=\${program}
Icon=vantro
Terminal=false
Categories=Network;InstantMessaging;
\")
  file(WRITE \"${vantro_entries}/卸载vantro.desktop\"
\"[Desktop Entry]
Type=Application
Name=Uninstall Vantro
Name[zh_CN]=卸载vantro
Name[zh_TW]=解除安裝vantro
Comment=Removes Vantro, its menu entries and your Vantro data
Comment[zh_CN]=删除vantro、它的菜单项和您的vantro数据
Comment[zh_TW]=刪除vantro、它的選單項目和您的vantro資料
Exec=\\\"\${program}/unsetter\\\"
Path=\${program}
Icon=vantro
Terminal=true
Categories=Network;
\")
  file(WRITE \"${vantro_entries}/install.ini\" \"[install]\\ndatadir=\${data}\\n\")
")
install(FILES ${vantro_entries}/vantro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/vantro)
# A package is removed by its package manager: the package leaves this one out.
install(FILES ${vantro_entries}/卸载vantro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/vantro
  COMPONENT uninstaller_entry)
install(FILES ${vantro_entries}/install.ini DESTINATION ${VANTRO_INSTALL_DIR})
# The icons where menus look for them: the same theme folder the program
# folder holds, which the uninstaller compares with what it finds there.
install(DIRECTORY ${VANTRO_PROGRAM_DIR}/res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The Debian package of the installation (scripts/package, from the same
# build as scripts/run).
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
# One package of everything but the uninstaller's menu entry.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
# Without the ldconfig scripts CPack adds: see the script.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageScripts.cmake)
include(CPack)
