# Interoperability with the official TypeScript SDK client against the real binary
# (needs `npm ci` in tests/node, which scripts/test.sh runs).
find_program(NORVAK_NODE node)
if(NORVAK_NODE)
  add_test(NAME node_sdk_interop
    COMMAND ${CMAKE_COMMAND} -E env NORVAK_SERVER_BIN=${NORVAK_SERVER_BIN}
            ${NORVAK_NODE} --test ${NORVAK_TESTS_DIR}/node/sdk.test.mjs
    WORKING_DIRECTORY ${NORVAK_TESTS_DIR}/node)
  set_tests_properties(node_sdk_interop PROPERTIES TIMEOUT 120)
endif()
