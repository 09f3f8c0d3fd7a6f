# Read by cpack before it packs: archive entries take the time of the commit
# built (SOURCE_DATE_EPOCH, unless the caller set it), written in UTC, so the
# archive does not depend on when, or in which time zone, it was made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CPACK_KALVO_SOURCE_DIR}
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    message(FATAL_ERROR "Not a git checkout: set SOURCE_DATE_EPOCH to the time the package shall carry")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC0)
