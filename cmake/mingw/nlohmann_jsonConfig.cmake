# nlohmann/json for the mingw build: Debian's header-only package, exposed through a folder that
# holds only its headers (adding /usr/include itself would pull glibc headers into mingw).
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_tarnwick_json_include ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${_tarnwick_json_include})
  if(NOT EXISTS ${_tarnwick_json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_tarnwick_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_tarnwick_json_include}
    INTERFACE_COMPILE_FEATURES cxx_std_11)
endif()
