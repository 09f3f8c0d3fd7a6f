# Settings that only our own targets link (GoogleTest never sees -Werror).

add_library(kalvo_warnings INTERFACE)
target_compile_options(kalvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wformat=2 -Wformat-security)

add_library(kalvo_sanitizers INTERFACE)
if(KALVO_SANITIZE OR KALVO_BUILD_FUZZ)
  set(_kalvo_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Coverage for libFuzzer in every library; only the fuzz targets link its main.
  if(KALVO_BUILD_FUZZ)
    list(APPEND _kalvo_san -fsanitize=fuzzer-no-link)
  endif()
  target_compile_options(kalvo_sanitizers INTERFACE ${_kalvo_san})
  target_link_options(kalvo_sanitizers INTERFACE ${_kalvo_san})
endif()

# Every target of ours links this one.
add_library(kalvo_settings INTERFACE)
target_link_libraries(kalvo_settings INTERFACE kalvo_warnings kalvo_sanitizers)
target_include_directories(kalvo_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)

# A release is stripped and names no folder of the machine that built it
# (-ffile-prefix-map covers the macro, debug and profile maps alike).
if(KALVO_RELEASE)
  target_compile_options(kalvo_settings INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_link_options(kalvo_settings INTERFACE -s)
endif()
