# The stand-in backend helper used by the backend client tests.
target_sources(unit_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/standin.cpp)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/standin.cpp PROPERTIES
  COMPILE_DEFINITIONS NORVAK_STANDIN_SCRIPT="${CMAKE_SOURCE_DIR}/tests/standin/backend.py")
