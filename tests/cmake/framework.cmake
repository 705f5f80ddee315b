# The schema tool and the check that an independent JSON Schema validator
# (ajv) accepts every tool schema and agrees with our argument validator.
add_executable(schema_tool ${CMAKE_SOURCE_DIR}/tests/support/schema_tool.cpp)
target_link_libraries(schema_tool PRIVATE norvak_core)

set(NORVAK_NODE_BIN ${CMAKE_SOURCE_DIR}/tests/node/node_modules/.bin/node)
if(NOT EXISTS ${NORVAK_NODE_BIN})
  find_program(NORVAK_NODE_BIN node)
endif()
if(NORVAK_NODE_BIN)
  add_test(NAME framework_schemas_ajv
           COMMAND ${NORVAK_NODE_BIN} --test ${CMAKE_SOURCE_DIR}/tests/node/schemas.test.mjs)
  set_tests_properties(framework_schemas_ajv PROPERTIES
    ENVIRONMENT "SCHEMA_TOOL=$<TARGET_FILE:schema_tool>")
endif()
