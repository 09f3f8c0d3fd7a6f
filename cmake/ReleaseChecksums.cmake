# CPack's last step: beside the archive, the executable taken out of it and
# SHA256SUMS over both, in the form that "sha256sum -c SHA256SUMS" checks.
list(GET CPACK_PACKAGE_FILES 0 archive)
get_filename_component(archiveName ${archive} NAME)
set(folder ${CPACK_PACKAGE_DIRECTORY})
file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${folder} PATTERNS ${CPACK_KALVO_EXECUTABLE})
file(SHA256 ${archive} archiveSum)
file(SHA256 ${folder}/${CPACK_KALVO_EXECUTABLE} executableSum)
file(WRITE ${folder}/SHA256SUMS
  "${archiveSum}  ${archiveName}\n${executableSum}  ${CPACK_KALVO_EXECUTABLE}\n")
