# RELAYNODE_SANITIZE builds the whole project under a sanitizer, each in a build directory of its own:
#   address  AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer (make test-asan, CI)
#   thread   ThreadSanitizer (make test-tsan)
#   fuzzer   clang's libFuzzer with address and undefined, for the fuzz targets (make fuzz)
# Every finding must stop the run, so undefined behaviour aborts instead of printing and going on.
set(RELAYNODE_SANITIZE "" CACHE STRING "Sanitizer build: address, thread, fuzzer or empty")
set_property(CACHE RELAYNODE_SANITIZE PROPERTY STRINGS "" address thread fuzzer)
# Environment of every test in a sanitizer build; empty otherwise.
set(RELAYNODE_SANITIZER_ENV "")

if(RELAYNODE_SANITIZE STREQUAL "")
  return()
endif()

if(RELAYNODE_SANITIZE STREQUAL "address")
  set(checks address,undefined)
  set(RELAYNODE_SANITIZER_ENV
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:check_initialization_order=1"
      "UBSAN_OPTIONS=print_stacktrace=1")
elseif(RELAYNODE_SANITIZE STREQUAL "thread")
  set(checks thread)
  set(RELAYNODE_SANITIZER_ENV
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1")
elseif(RELAYNODE_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RELAYNODE_SANITIZE=fuzzer needs clang++ (libFuzzer)")
  endif()
  set(checks address,undefined)
  # Only the fuzz targets link libFuzzer's main; the libraries get its coverage instrumentation.
  # clang 14 cannot emit the function-type check for coroutines ("Cannot represent a difference
  # across sections"), so that one check of the undefined group stays off.
  set(compileOnly -fsanitize=fuzzer-no-link -fno-sanitize=function)
else()
  message(FATAL_ERROR "RELAYNODE_SANITIZE must be address, thread or fuzzer, not '${RELAYNODE_SANITIZE}'")
endif()

add_compile_options(-fsanitize=${checks} ${compileOnly} -fno-sanitize-recover=all -O1 -g -fno-omit-frame-pointer)
add_link_options(-fsanitize=${checks})
