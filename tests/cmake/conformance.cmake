# The official MCP conformance suite against the real binary (needs `npm ci` in
# tests/node, which scripts/test.sh runs; the suite wants the npm-packaged Node 22).
set(NORVAK_CONFORMANCE_NODE ${CMAKE_SOURCE_DIR}/tests/node/node_modules/.bin/node)
if(EXISTS ${NORVAK_CONFORMANCE_NODE})
  add_test(NAME node_conformance
    COMMAND ${CMAKE_COMMAND} -E env NORVAK_SERVER_BIN=${NORVAK_SERVER_BIN}
            ${NORVAK_CONFORMANCE_NODE} --test ${NORVAK_TESTS_DIR}/node/conformance.test.mjs
    WORKING_DIRECTORY ${NORVAK_TESTS_DIR}/node)
  set_tests_properties(node_conformance PROPERTIES TIMEOUT 180)
endif()
