# Compiles the built page into the program: builds page/ with npm into this build folder, then
# turns the files into a compressed lookup table (TARNWICK_PAGE_TABLE, a generated source for
# src/bridge). tarnwick_embed_text() turns one script into a string constant.
include_guard(GLOBAL)

find_package(ZLIB REQUIRED)

# The embedder runs at build time, so a cross build makes it with the build machine's compiler.
# Its command and dependencies are cache entries: this file is included once, by several folders.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
    BINARY_DIR ${host_tools_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_tools_dir}/embed_assets)
  set(TARNWICK_EMBED_ASSETS ${host_tools_dir}/embed_assets CACHE INTERNAL "")
  set(TARNWICK_EMBED_ASSETS_DEPS host_tools ${TARNWICK_EMBED_ASSETS} CACHE INTERNAL "")
else()
  add_executable(embed_assets ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cpp)
  target_link_libraries(embed_assets PRIVATE ZLIB::ZLIB)
  set(TARNWICK_EMBED_ASSETS embed_assets CACHE INTERNAL "")
  set(TARNWICK_EMBED_ASSETS_DEPS embed_assets CACHE INTERNAL "")
endif()

set(TARNWICK_PAGE_SOURCE ${PROJECT_SOURCE_DIR}/page)
# The page is built into the build folder, so build folders never race over page/dist.
set(TARNWICK_PAGE_DIST ${CMAKE_BINARY_DIR}/page-dist CACHE INTERNAL "Built page embedded into the program")
set(page_stamp ${CMAKE_BINARY_DIR}/generated/page-build.stamp)
set(TARNWICK_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)

if(EXISTS ${TARNWICK_PAGE_SOURCE}/package.json)
  find_program(TARNWICK_NPM npm)
  if(NOT TARNWICK_NPM)
    message(FATAL_ERROR "npm is needed to build the page (page/package.json) that the program embeds. "
                        "Run scripts/setup, or install Debian's nodejs and npm.")
  endif()
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
       ${TARNWICK_PAGE_SOURCE}/src/* ${TARNWICK_PAGE_SOURCE}/public/*)
  foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
    if(EXISTS ${TARNWICK_PAGE_SOURCE}/${f})
      list(APPEND page_inputs ${TARNWICK_PAGE_SOURCE}/${f})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${page_stamp}
    COMMAND ${CMAKE_COMMAND} -DNPM=${TARNWICK_NPM} -DPAGE=${TARNWICK_PAGE_SOURCE}
            -DDIST=${TARNWICK_PAGE_DIST} -DSTAMP=${page_stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
    DEPENDS ${page_inputs} ${PROJECT_SOURCE_DIR}/cmake/build_page.cmake
            $<$<TARGET_EXISTS:page_bindings>:page_bindings>
    COMMENT "Building the page with npm"
    VERBATIM)
else()
  # No page sources in this tree: embed an already built page/dist as it stands.
  if(NOT EXISTS ${TARNWICK_PAGE_SOURCE}/dist/index.html)
    message(FATAL_ERROR "Neither page/package.json nor a built page/dist/index.html was found.")
  endif()
  set(TARNWICK_PAGE_DIST ${TARNWICK_PAGE_SOURCE}/dist CACHE INTERNAL "" FORCE)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${TARNWICK_PAGE_DIST}/*)
  add_custom_command(OUTPUT ${page_stamp} COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
                     DEPENDS ${page_inputs} VERBATIM)
endif()

add_custom_command(
  OUTPUT ${TARNWICK_PAGE_TABLE}
  COMMAND ${TARNWICK_EMBED_ASSETS} table ${TARNWICK_PAGE_TABLE} ${TARNWICK_PAGE_DIST}
  DEPENDS ${TARNWICK_EMBED_ASSETS_DEPS} ${page_stamp}
  COMMENT "Embedding the built page"
  VERBATIM)

# tarnwick_embed_text(OUT_VAR SYMBOL FILE): a generated source defining tarnwick::SYMBOL.
function(tarnwick_embed_text out_var symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${TARNWICK_EMBED_ASSETS} text ${out} ${symbol} ${file}
    DEPENDS ${TARNWICK_EMBED_ASSETS_DEPS} ${file}
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
