# The upload procedures end to end: the server binary, the stand-in backend,
# the system curl running the returned commands, and a real redis-server.
add_test(NAME process_procedures
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_procedures.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_procedures PROPERTIES TIMEOUT 300)
