# The Debian package: `make package` (cpack -G DEB in a Release build for /usr).
# What a desktop expects around the two programs: the menu entry, icons, AppStream metadata, the
# polkit action for the service installer, man pages, copyright and changelog.
set(pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(TAVELUNE_PACKAGE_MAINTAINER "Tavelune <dev@tavelune.ink>" CACHE STRING "Debian package maintainer")

configure_file(${pkg_src}/ink.tavelune.app.metainfo.xml ${pkg_out}/ink.tavelune.app.metainfo.xml @ONLY)
# Man pages and the changelog are installed compressed, without timestamps (reproducible).
set(pkg_gz)
foreach(page tavelune.1 tavelune-invoke.1 changelog)
  configure_file(${pkg_src}/${page} ${pkg_out}/${page} @ONLY)
  add_custom_command(OUTPUT ${pkg_out}/${page}.gz
    COMMAND gzip -9nf -k ${pkg_out}/${page}
    DEPENDS ${pkg_out}/${page} VERBATIM)
  list(APPEND pkg_gz ${pkg_out}/${page}.gz)
endforeach()
add_custom_target(package_files ALL DEPENDS ${pkg_gz})

install(FILES ${pkg_src}/ink.tavelune.app.desktop DESTINATION share/applications)
install(FILES ${pkg_out}/ink.tavelune.app.metainfo.xml DESTINATION share/metainfo)
foreach(icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${file}
    DESTINATION share/icons/hicolor/${size}/apps RENAME ink.tavelune.app.png)
endforeach()
install(FILES ${pkg_out}/tavelune.1.gz ${pkg_out}/tavelune-invoke.1.gz DESTINATION share/man/man1)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/tavelune)
install(FILES ${pkg_src}/lintian-overrides DESTINATION share/lintian/overrides RENAME tavelune)
# The polkit action names the installer where this install puts it; written at install time, so
# cpack's /usr prefix is the one named.
install(CODE "
  set(TAVELUNE_INSTALLER_PATH \"\${CMAKE_INSTALL_PREFIX}/share/tavelune/resources/install-daemon.sh\")
  configure_file(\"${pkg_src}/ink.tavelune.app.policy.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions/ink.tavelune.app.policy\" @ONLY)
")

# cpack strips the programs it builds, but leaves the compiler's .comment in them, and never
# touches the shipped Node.js, which upstream ships with its symbols (17 MB of them).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(elf bin/tavelune bin/tavelune-invoke lib/tavelune/runtime/bin/node lib/tavelune/runtime/bin/tavelune-sockets)
      set(f \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${elf}\")
      if(EXISTS \"\${f}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\${f}\" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR \"strip failed on \${f}\")
        endif()
      endif()
    endforeach()
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelune)
set(CPACK_PACKAGE_VENDOR Tavelune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive Claude Code on this computer from your phone")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tavelune puts this computer and your phone on one private mesh network and
starts a web console for Claude Code that the phone opens over it. The
desktop app shows the connection in a window and as a status dot in the
tray, lets the phone join by scanning a login QR code, and shares local web
services with the phone.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVELUNE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavelune.ink")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec asks for the password when the service is installed; without it the app names the
# sudo command to run instead. The panel's hints start with an emoji (📱), drawn as a box on a
# desktop without a colour emoji font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, fonts-noto-color-emoji")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Ends the consoles running the package's Node.js when it is removed (the script says why).
set(TAVELUNE_RUNTIME_NODE ${CPACK_PACKAGING_INSTALL_PREFIX}/lib/tavelune/runtime/bin/node)
configure_file(${pkg_src}/prerm ${pkg_out}/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg_out}/prerm)
include(CPack)
