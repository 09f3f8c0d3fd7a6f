# The Windows release package, made by CPack (cpack --preset release):
# KalvoRuZuzez-<version>-win64.zip with the executable, the user guide, the
# license and a sample package file, all at the top of the archive; beside
# it a copy of the executable and SHA256SUMS over both. With a signing
# certificate given, the executable is signed before it is packed
# (cmake/ReleaseSign.cmake).
#
# The archive is the same bytes for every build of a commit: its entries come
# sorted (CPack sorts the files of a component, not those of a plain install)
# and carry the commit's time in UTC (cmake/ReleasePackageTime.cmake). A
# signed one too, if signed with the same key and without a time stamp.

# Texts get Windows line ends, as older Notepads show nothing else.
foreach(text IN ITEMS packaging/README.txt packaging/NICFWData.xml LICENSE)
  get_filename_component(name ${text} NAME)
  configure_file(${text} ${PROJECT_BINARY_DIR}/package-files/${name} @ONLY NEWLINE_STYLE CRLF)
endforeach()

install(TARGETS KalvoRuZuzez RUNTIME DESTINATION . COMPONENT utility)
install(FILES
  ${PROJECT_BINARY_DIR}/package-files/README.txt
  ${PROJECT_BINARY_DIR}/package-files/NICFWData.xml
  DESTINATION . COMPONENT utility)
install(FILES ${PROJECT_BINARY_DIR}/package-files/LICENSE
  DESTINATION . RENAME LICENSE.txt COMPONENT utility)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME KalvoRuZuzez)
set(CPACK_PACKAGE_VENDOR "Kalvo Corporation")
set(CPACK_PACKAGE_FILE_NAME KalvoRuZuzez-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL utility)
set(CPACK_KALVO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_KALVO_EXECUTABLE KalvoRuZuzez${CMAKE_EXECUTABLE_SUFFIX})
set(CPACK_KALVO_SIGN_DESCRIPTION ${KALVO_PRODUCT_TITLE})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ReleasePackageTime.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReleaseSign.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReleaseChecksums.cmake)
include(CPack)
