# cmake -DNPM=… -DPAGE=<page folder> -DDIST=<output folder> -DSTAMP=<file> -P build_page.cmake
# Builds the page into DIST (installing its packages first when page/node_modules is missing or
# older than the lock file) and touches STAMP when done.
if(EXISTS ${PAGE}/package-lock.json)
  if(NOT EXISTS ${PAGE}/node_modules/.package-lock.json
     OR ${PAGE}/package-lock.json IS_NEWER_THAN ${PAGE}/node_modules/.package-lock.json)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${PAGE}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci in ${PAGE} failed (${rc})")
    endif()
  endif()
endif()
# The page's build script ends with `vite build`, which takes these options.
execute_process(COMMAND ${NPM} run build -- --outDir ${DIST} --emptyOutDir
                WORKING_DIRECTORY ${PAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build in ${PAGE} failed (${rc})")
endif()
if(NOT EXISTS ${DIST}/index.html)
  message(FATAL_ERROR "the page build wrote no ${DIST}/index.html")
endif()
file(TOUCH ${STAMP})
