# libFuzzer targets, one executable per tests/fuzz/<name>_fuzz.cpp. Each keeps
# a seed corpus in tests/fuzz/corpus/<name>/ and the inputs that once found a
# fault in tests/fuzz/regressions/<name>/.
file(GLOB NORVAK_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
set(NORVAK_FUZZ_TARGETS)
foreach(src ${NORVAK_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE norvak_core)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  list(APPEND NORVAK_FUZZ_TARGETS fuzz_${name})
endforeach()
add_custom_target(fuzz_all DEPENDS ${NORVAK_FUZZ_TARGETS})

# The test command's share: each target over its seeds and regressions and a
# fixed number of further inputs; any finding fails the test.
enable_testing()
foreach(t ${NORVAK_FUZZ_TARGETS})
  string(REGEX REPLACE "^fuzz_" "" name ${t})
  add_test(NAME fuzz_smoke_${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --smoke --no-build ${name})
  set_tests_properties(fuzz_smoke_${name} PROPERTIES
    ENVIRONMENT "FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 600)
endforeach()
