# Bodies built to exhaust the server, against the real binary: deep, wide and
# batched JSON is refused while the process keeps serving, within its memory budget.
add_test(NAME process_hostile_bodies
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_hostile_bodies.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_hostile_bodies PROPERTIES TIMEOUT 300)
