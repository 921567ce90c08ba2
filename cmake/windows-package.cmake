# The Windows release: a zip with the program and what a player reads.
#   cmake --build build-windows && (cd build-windows && cpack)
install(TARGETS ruxo-skins RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES docs/windows.md DESTINATION . RENAME README-Windows.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES LICENSE DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
# The player gets the program without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
include(CPack)
