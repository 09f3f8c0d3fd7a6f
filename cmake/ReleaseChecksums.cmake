# CPack's last step: beside the archive, the executable taken out of it, the
# Ansible collection of the fleet rollout (scripts/build-collection), and
# SHA256SUMS over the three, in the form that "sha256sum -c SHA256SUMS"
# checks.
list(GET CPACK_PACKAGE_FILES 0 archive)
get_filename_component(archiveName ${archive} NAME)
set(folder ${CPACK_PACKAGE_DIRECTORY})
file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${folder} PATTERNS ${CPACK_KALVO_EXECUTABLE})
execute_process(COMMAND ${CPACK_KALVO_SOURCE_DIR}/scripts/build-collection ${folder}
  OUTPUT_VARIABLE collection OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The Ansible collection could not be built; no package made")
endif()
get_filename_component(collectionName ${collection} NAME)
file(SHA256 ${archive} archiveSum)
file(SHA256 ${folder}/${CPACK_KALVO_EXECUTABLE} executableSum)
file(SHA256 ${collection} collectionSum)
file(WRITE ${folder}/SHA256SUMS
  "${archiveSum}  ${archiveName}\n${executableSum}  ${CPACK_KALVO_EXECUTABLE}\n"
  "${collectionSum}  ${collectionName}\n")
