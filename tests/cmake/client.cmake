# The stand-in backend helper used by the backend client tests.
target_sources(unit_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/standin.cpp)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(unit_tests PRIVATE
  NORVAK_STANDIN_SCRIPT="${CMAKE_SOURCE_DIR}/tests/standin/backend.py")
