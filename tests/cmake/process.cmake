# Process-level tests of the server binary: start order, exit codes, the
# listener, graceful stop and the basic routes.
add_test(NAME process_http_server
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_http_server.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_http_server PROPERTIES TIMEOUT 300)
