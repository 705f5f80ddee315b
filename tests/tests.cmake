# Suites beyond the gtest binary: each area registers its own in tests/cmake/*.cmake.
# NORVAK_SERVER_BIN is the real server binary the process-level suites start.
set(NORVAK_SERVER_BIN $<TARGET_FILE:norvak-mcp-server>)
set(NORVAK_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)
file(GLOB NORVAK_TEST_CMAKE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cmake/*.cmake)
foreach(f ${NORVAK_TEST_CMAKE_FILES})
  include(${f})
endforeach()
