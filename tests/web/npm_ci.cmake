# Installs the browser test's node modules into DST from SRC's lock file,
# unless the installed ones came from the same lock file.
file(READ ${SRC}/package-lock.json lock)
set(stamp ${DST}/node_modules/.zelvik3-lock)
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
  if(installed STREQUAL lock)
    return()
  endif()
endif()
file(COPY ${SRC}/package.json ${SRC}/package-lock.json DESTINATION ${DST})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY ${DST}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc}): the browser test's modules need the npm registry once")
endif()
file(WRITE ${stamp} "${lock}")
