# Interoperability with the official TypeScript SDK client against the real binary
# (needs `npm ci` in tests/node, which scripts/test.sh runs): the SDK client
# suite and the OAuth protected-resource suite. The npm-packaged Node is
# preferred; a system node will do.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/node/node_modules/.bin/node)
  set(NORVAK_SDK_NODE ${CMAKE_SOURCE_DIR}/tests/node/node_modules/.bin/node)
else()
  find_program(NORVAK_SYSTEM_NODE node)
  set(NORVAK_SDK_NODE ${NORVAK_SYSTEM_NODE})
endif()
if(NORVAK_SDK_NODE)
  foreach(suite sdk oauth)
    add_test(NAME node_${suite}_interop
      COMMAND ${CMAKE_COMMAND} -E env NORVAK_SERVER_BIN=${NORVAK_SERVER_BIN}
              ${NORVAK_SDK_NODE} --test ${NORVAK_TESTS_DIR}/node/${suite}.test.mjs
      WORKING_DIRECTORY ${NORVAK_TESTS_DIR}/node)
    set_tests_properties(node_${suite}_interop PROPERTIES TIMEOUT 120)
  endforeach()
endif()
