# Bundles the TypeScript stripper: TS_DIR holds package.json, its lock and strip_types.js;
# OUT is the bundle to write. The packages come from TS_DIR/node_modules when scripts/setup
# installed them there, else from a clean install (npm ci) into WORK_DIR.
set(modules ${TS_DIR})
if(NOT EXISTS ${TS_DIR}/node_modules/.bin/esbuild OR NOT EXISTS ${TS_DIR}/node_modules/sucrase/package.json)
  file(MAKE_DIRECTORY ${WORK_DIR})
  file(COPY ${TS_DIR}/package.json ${TS_DIR}/package-lock.json ${TS_DIR}/strip_types.js DESTINATION ${WORK_DIR})
  if(NOT EXISTS ${WORK_DIR}/node_modules/.bin/esbuild)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed (${rc}) in ${WORK_DIR}")
    endif()
  endif()
  set(modules ${WORK_DIR})
endif()
execute_process(
  COMMAND ${modules}/node_modules/.bin/esbuild strip_types.js --bundle --format=esm --platform=neutral
          --main-fields=module,main --minify --log-level=warning --outfile=${OUT}
  WORKING_DIRECTORY ${modules} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "esbuild failed (${rc})")
endif()
