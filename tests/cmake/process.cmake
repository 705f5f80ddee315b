# Process-level tests of the server binary: start order, exit codes, the
# listener, graceful stop and the basic routes.
add_test(NAME process_http_server
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_http_server.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_http_server PROPERTIES TIMEOUT 300)

# The tool case tables against the real binary and the stand-in backend.
add_test(NAME process_tool_cases
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_tool_cases.py ${NORVAK_SERVER_BIN} $<TARGET_FILE:schema_tool>)
set_tests_properties(process_tool_cases PROPERTIES TIMEOUT 300)

# Idle connections, half-sent heads and slow backend calls held by the event
# loop: a bounded thread count, health answering meanwhile.
add_test(NAME process_event_loop
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_event_loop.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_event_loop PROPERTIES TIMEOUT 300)

# Faults around the binary: a session store that is mute, slow, cuts replies
# off or refuses the password; a backend that hangs, drips, redirects badly or
# does not speak HTTP; stops during backend calls and open HTTP/2 streams.
add_test(NAME process_faults
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_faults.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_faults PROPERTIES TIMEOUT 300)

# The command line: --version and --help without any setting, other arguments refused.
add_test(NAME process_command_line
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_command_line.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_command_line PROPERTIES TIMEOUT 60)
