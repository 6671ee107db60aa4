# Runs `npm run build` in WEB_DIR and writes the folder to embed into STAMP: the Vite output on
# success; on failure the placeholder, unless REQUIRED is set (then the build fails).
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(result EQUAL 0 AND EXISTS ${WEB_DIR}/dist/index.html)
  file(WRITE ${STAMP} "${WEB_DIR}/dist\n")
elseif(REQUIRED)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR} (${result})")
else()
  message(WARNING "npm run build failed in ${WEB_DIR} (${result}); embedding the placeholder page")
  file(WRITE ${STAMP} "${PLACEHOLDER_DIR}\n")
endif()
