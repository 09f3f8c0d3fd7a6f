# CPack's step between staging the files and packing them: with a signing
# certificate in the environment (KALVO_SIGN_PKCS12, see scripts/sign), the
# staged executable is signed, so the archive and the copy beside it hold the
# signed one. A failed signing makes no package rather than an unsigned one.
if("$ENV{KALVO_SIGN_PKCS12}" STREQUAL "")
  message(STATUS "No signing certificate (KALVO_SIGN_PKCS12): the package is unsigned")
  return()
endif()
file(GLOB_RECURSE staged ${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_KALVO_EXECUTABLE})
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "Expected one staged ${CPACK_KALVO_EXECUTABLE} to sign, found: ${staged}")
endif()
execute_process(
  COMMAND ${CPACK_KALVO_SOURCE_DIR}/scripts/sign ${staged} "${CPACK_KALVO_SIGN_DESCRIPTION}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Signing ${CPACK_KALVO_EXECUTABLE} failed; no package made")
endif()
