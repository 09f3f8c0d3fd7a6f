# nlohmann/json, header-only, from Debian's nlohmann-json3-dev, for both
# builds. The cross build must not see the host's /usr/include as a whole,
# so the library's own folder is linked into a folder that holds nothing else.
find_path(KALVO_NLOHMANN_JSON_ROOT nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_kalvo_json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_kalvo_json_include})
file(CREATE_LINK ${KALVO_NLOHMANN_JSON_ROOT}/nlohmann ${_kalvo_json_include}/nlohmann SYMBOLIC)

add_library(kalvo_json INTERFACE)
target_include_directories(kalvo_json SYSTEM INTERFACE ${_kalvo_json_include})
