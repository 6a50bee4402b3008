# Project-wide build helpers. Every target of ours goes through these so that
# warnings, sanitizers and test discovery are set in one place.

set(TELVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(TELVO_WERROR)
  list(APPEND TELVO_WARNINGS -Werror)
endif()

# A test build writes hundreds of megabytes per executable: debug information
# and, under the sanitizers, one dynamic relocation for each pointer in their
# check data. Compressed debug sections and packed relative relocations keep a
# full build small enough for a CI disk.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
set(CMAKE_REQUIRED_FLAGS -gz)
check_cxx_source_compiles("int main() { return 0; }" TELVO_HAS_COMPRESSED_DEBUG)
unset(CMAKE_REQUIRED_FLAGS)
if(TELVO_HAS_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
check_linker_flag(CXX -Wl,-z,pack-relative-relocs TELVO_HAS_PACKED_RELOCS)
if(TELVO_HAS_PACKED_RELOCS)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()

if(TELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TELVO_FUZZ)
  # libstdc++ 12 only offers std::expected to compilers with full concepts
  # support, which Debian's clang lacks; libc++ 16 has it.
  add_compile_options(-stdlib=libc++ -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-stdlib=libc++ -fsanitize=address,undefined)
endif()

# The piece of the system whose tests a folder holds, as `ctest -L <piece>`
# selects them: "<folder>=<piece>", folders relative to the source root with
# any leading tests/ dropped (fuzz replays are registered beside the code they
# fuzz). The longest matching folder wins, so each test has exactly one piece.
set(TELVO_PIECES
  app=app assets=app
  platform/desktop=desktop
  engine/common=common
  engine/sctp=sctp
  engine/sdp=sdp
  engine/session=session
  engine/session/ice=ice
  engine/session/dtls=dtls
  platform/dtls=dtls
  engine/media=media
  carrier=carrier
  support=support)

# telvo_piece(<out>): the piece of the folder being configured.
function(telvo_piece out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" folder "${folder}")
  set(best "")
  set(best_length 0)
  foreach(entry IN LISTS TELVO_PIECES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 prefix)
    list(GET entry 1 piece)
    string(LENGTH "${prefix}" length)
    if((folder STREQUAL prefix OR folder MATCHES "^${prefix}/") AND length GREATER best_length)
      set(best ${piece})
      set(best_length ${length})
    endif()
  endforeach()
  if(best STREQUAL "")
    message(FATAL_ERROR "tests in ${folder} belong to no piece: add the folder to TELVO_PIECES")
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# telvo_piece_tests(<test>...): gives tests made with a plain add_test the
# label of their folder's piece (tests/CMakeLists.txt stops on one without).
function(telvo_piece_tests)
  telvo_piece(piece)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS ${piece})
  set_property(GLOBAL APPEND PROPERTY TELVO_PIECE_TESTS ${ARGN})
endfunction()

# telvo_target_defaults(<target>): our include root and warning set.
function(telvo_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${TELVO_WARNINGS})
  endif()
endfunction()

# telvo_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(telvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  telvo_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# telvo_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s] [PIECE p])
# One GoogleTest executable; each TEST becomes a CTest case, labelled with
# its folder's piece unless PIECE names another.
function(telvo_test name)
  if(TELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;PIECE" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_PIECE)
    telvo_piece(ARG_PIECE)
  endif()
  list(APPEND ARG_LABELS ${ARG_PIECE})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  telvo_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Discovery flattens list-valued properties (a second label, a second
  # variable), so those are set by a script that ctest runs once the
  # discovered cases exist; generating it resolves target file names.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  string(CONCAT content "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES"
    " LABELS \"${ARG_LABELS}\" ENVIRONMENT \"${ARG_ENV}\")\nendif()\n")
  file(GENERATE OUTPUT ${script} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# telvo_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program, run by hand.
function(telvo_bench name)
  if(TELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${ARG_SOURCES})
  telvo_target_defaults(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# telvo_fuzz(<name> LIBS ... [PIECE p]): fuzz/<name>.cpp. In a fuzz build it
# becomes a libFuzzer binary fuzz_<name>; in every other build with tests it is
# linked with a replay driver and runs its committed corpus fuzz/corpus/<name>/
# as a regression test, labelled fuzz and with its piece.
function(telvo_fuzz name)
  if(NOT TELVO_FUZZ AND NOT TELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PIECE" "LIBS" ${ARGN})
  set(src ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  add_executable(fuzz_${name} ${src})
  telvo_target_defaults(fuzz_${name})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(TELVO_FUZZ)
    # Debian builds the libFuzzer runtime against libstdc++.
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE -l:libstdc++.so.6)
  else()
    target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_replay.${name}
      COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT ARG_PIECE)
      telvo_piece(ARG_PIECE)
    endif()
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "fuzz;${ARG_PIECE}" TIMEOUT 120)
  endif()
endfunction()
