# Installing and packaging. Every destination is relative to the install
# prefix, so `cmake --install build --prefix DIR` and the packages relocate it.

if(NOT WIN32)
  # bash-completion loads a command's completion by the command's name. Its
  # own folder is used only when it lies below our prefix: installing into
  # /usr/local must not write into /usr.
  set(ruxo_completions_dir ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(ruxo_system_completions bash-completion completionsdir)
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${ruxo_system_completions}" NORMALIZE ruxo_below_prefix)
    if(ruxo_system_completions AND ruxo_below_prefix)
      file(RELATIVE_PATH ruxo_completions_dir "${CMAKE_INSTALL_PREFIX}" "${ruxo_system_completions}")
    endif()
  endif()
  # The icon goes in the theme every desktop looks in, as drawn and at the
  # sizes the freedesktop icon theme names.
  set(ruxo_icons_dir ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)

  # Every folder the install makes is 0755, whatever the umask: under a
  # hardened root's 077 the program's own folders, and shared ones such as
  # the icon theme's that later packages use too, would be closed to every
  # player. CMake makes folders with the umask applied, so the ones missing
  # before the install are noted here and opened once it is done (the last
  # rule, below). Files get 0644 or 0755 from install() itself.
  set(ruxo_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR}/ruxo-skins ${CMAKE_INSTALL_MANDIR}/man1
      ${ruxo_completions_dir} ${CMAKE_INSTALL_DOCDIR}/docs ${CMAKE_INSTALL_DATAROOTDIR}/doc/ruxo-skins-dialogs
      ${ruxo_icons_dir}/scalable/apps)
  foreach(size ${RUXO_ICON_SIZES})
    list(APPEND ruxo_install_folders ${ruxo_icons_dir}/${size}x${size}/apps)
  endforeach()
  install(CODE "set(ruxo_install_folders [[${ruxo_install_folders}]])" ALL_COMPONENTS)
  install(CODE [[
    set(ruxo_made_folders "")
    foreach(folder IN LISTS ruxo_install_folders)
      set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
      while(NOT EXISTS "${path}")
        list(APPEND ruxo_made_folders "${path}")
        cmake_path(GET path PARENT_PATH path)
      endwhile()
    endforeach()
  ]] ALL_COMPONENTS)

  # Two parts, a package each: the program, which needs only the C library,
  # and its desktop dialogs, which bring Qt. The dialog module goes where the
  # executable looks for it, relative to itself (src/CMakeLists.txt), so an
  # installed copy finds it under any prefix.
  install(TARGETS ruxo-skins RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(TARGETS ruxo-skins-qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/ruxo-skins COMPONENT dialogs)

  # Compressed as Debian ships them: the most, and with no name or time in
  # the header, so that the same source makes the same file.
  find_program(RUXO_GZIP gzip REQUIRED)
  function(ruxo_gzip input output)
    execute_process(COMMAND ${RUXO_GZIP} -9n -c ${input} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
  endfunction()

  configure_file(docs/ruxo-skins.1.in ruxo-skins.1 @ONLY)
  ruxo_gzip(${PROJECT_BINARY_DIR}/ruxo-skins.1 ${PROJECT_BINARY_DIR}/ruxo-skins.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/ruxo-skins.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

  install(FILES completion/ruxo-skins.bash DESTINATION ${ruxo_completions_dir} RENAME ruxo-skins COMPONENT program)

  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
  # The pages the README links to, where its links find them.
  file(GLOB ruxo_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
  install(FILES ${ruxo_doc_pages} docs/ruxo-skins.desktop.example DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
          COMPONENT program)

  # The icon is the dialogs' window icon.
  install(FILES ${RUXO_ICON_SVG} DESTINATION ${ruxo_icons_dir}/scalable/apps COMPONENT dialogs)
  foreach(size ${RUXO_ICON_SIZES})
    install(FILES ${ruxo_icon_dir}/${size}/ruxo-skins.png DESTINATION ${ruxo_icons_dir}/${size}x${size}/apps
            COMPONENT dialogs)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME ruxo-skins)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ruxo-skins developers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Ruxo skins change makes a chosen skin the one a game uses, by renaming the\n"
    "files in the game's skin folder Lgr and rewriting the one-line record\n"
    "ActLgr.xdt. It never reads, copies or deletes a skin, and a switch either\n"
    "completes or changes nothing. Without a skin's name it asks in a small\n"
    "dialog on a desktop, or with a prompt on a terminal.")
# The first line of each is the package's summary. cpack would put one
# summary for both before them, unless that is its own default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(CONCAT CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "switch the skin a game uses\n${CPACK_PACKAGE_DESCRIPTION}\n"
    "The desktop dialogs come in the package ruxo-skins-dialogs; without them\n"
    "it asks on a terminal.")
string(CONCAT CPACK_COMPONENT_DIALOGS_DESCRIPTION
    "desktop dialogs of ruxo-skins\n"
    "The Qt dialogs in which ruxo-skins asks for the skin's name on a desktop\n"
    "and shows its notice when a switch cannot be done, and the program's icon.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(RUXO_PACKAGE_MAINTAINER "The ruxo-skins developers <ruxo-skins@example.org>"
      CACHE STRING "The Maintainer field of the .deb")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RUXO_PACKAGE_MAINTAINER})
  # A tool for a game's files: the package holds no game.
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Split as Debian splits a program with an optional interface. A switch by
  # argument or at a terminal needs only the C library; the dialogs, which
  # only this program's version loads, come by default but may be left out.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program dialogs)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ruxo-skins)
  set(CPACK_DEBIAN_DIALOGS_PACKAGE_NAME ruxo-skins-dialogs)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS ruxo-skins-dialogs)
  set(CPACK_DEBIAN_DIALOGS_PACKAGE_DEPENDS "ruxo-skins (= ${PROJECT_VERSION})")
  # Up to 1.0.0, one package ruxo-skins held the dialogs too: the upgrade
  # hands their files over.
  set(CPACK_DEBIAN_DIALOGS_PACKAGE_BREAKS "ruxo-skins (<< 1.1.0)")
  set(CPACK_DEBIAN_DIALOGS_PACKAGE_REPLACES "ruxo-skins (<< 1.1.0)")
  # Worked out by dpkg-shlibdeps from every binary in each package: libc for
  # the executable, the Qt libraries for the dialog module.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's Wayland platform plugin is loaded by name, so no library lists it.
  # Recommended, not required: apt installs it by default, and without it
  # the dialogs still come up through XWayland or X11, or on the terminal.
  set(CPACK_DEBIAN_DIALOGS_PACKAGE_RECOMMENDS qt6-wayland)

  # The dialog module is loaded by its path, not by the loader's search: no
  # shared library for others, no shlibs file, no ldconfig. The maintainer
  # scripts' modes are Debian's.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # What Debian asks of every package's documentation folder: the copyright
  # in its machine-readable form and the changelog, compressed.
  configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
  ruxo_gzip(${PROJECT_BINARY_DIR}/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT program)
  # The dialogs' package has its own; an install from source needs only one.
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ruxo-skins-dialogs COMPONENT dialogs EXCLUDE_FROM_ALL)

  # The same source gives the same .deb: its times are SOURCE_DATE_EPOCH,
  # taken from the changelog's latest entry when it is not set, as Debian's
  # tools take it; cpack's .deb is then packed again by dpkg-deb, which
  # sorts the members, owns them by root and takes their modes as given.
  file(STRINGS ${PROJECT_BINARY_DIR}/debian/changelog ruxo_changelog_date REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" ruxo_changelog_date "${ruxo_changelog_date}")
  execute_process(COMMAND date -u -d "${ruxo_changelog_date}" +%s
                  OUTPUT_VARIABLE RUXO_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  configure_file(cmake/debian/cpack-project.cmake.in debian/cpack-project.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack-project.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/repack.cmake)

  install(CODE [[
    foreach(path IN LISTS ruxo_made_folders)
      if(IS_DIRECTORY "${path}")
        file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                         WORLD_READ WORLD_EXECUTE)
      endif()
    endforeach()
  ]] ALL_COMPONENTS)
endif()
# The Windows zip's generator and layout are set by the Windows build.

include(CPack)
