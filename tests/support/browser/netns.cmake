# telvo_netns_test(<name> ...): telvo_test whose program runs (for discovery and
# for every case) inside a network namespace with only loopback. Tests that
# start a browser use it. Include this file from the CMakeLists.txt that needs it.
function(telvo_netns_test name)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/browser/in_netns.sh)
  telvo_test(${name} ${ARGN})
endfunction()
