# Bodies built to exhaust the server, against the real binary: deep, wide and
# batched JSON is refused while the process keeps serving, within its memory budget.
add_test(NAME process_hostile_bodies
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_hostile_bodies.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_hostile_bodies PROPERTIES TIMEOUT 300)
# The memory budget holds for the normal build only: the sanitizers' shadow
# memory and quarantine are no part of it.
if(NORVAK_SANITIZE)
  set_tests_properties(process_hostile_bodies PROPERTIES ENVIRONMENT NORVAK_SANITIZED=1)
endif()

# Requests built to make parsing cost more than it is worth: heads over their
# limits on both protocols, smuggling framings, malformed h2c upgrades, reset
# floods, tickets redeemed twice or made up, thousands of idle connections.
add_test(NAME process_hostile_parse
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_hostile_parse.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_hostile_parse PROPERTIES TIMEOUT 300)
if(NORVAK_SANITIZE)
  # Thousands of connections and header floods take several times as long instrumented.
  set_tests_properties(process_hostile_parse PROPERTIES ENVIRONMENT NORVAK_SANITIZED=1 TIMEOUT 800)
endif()

# Clients that cost time and memory, against the real binary: stalled bodies,
# unread answers, the body memory budget, batch answers, and clients that
# leave while their calls run (no backend call is left running).
add_test(NAME process_hostile_time
  COMMAND python3 ${NORVAK_TESTS_DIR}/process/test_hostile_time.py ${NORVAK_SERVER_BIN})
set_tests_properties(process_hostile_time PROPERTIES TIMEOUT 300)
if(NORVAK_SANITIZE)
  set_tests_properties(process_hostile_time PROPERTIES ENVIRONMENT NORVAK_SANITIZED=1 TIMEOUT 600)
endif()
