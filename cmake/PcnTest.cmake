# Tests with one of these labels start the engine process, windows or the mail servers.
# Every other QtTest (units, framing, store, MIME, scripted servers) is also labelled
# "fast" and built by the target fast_tests, as are the fuzz replays: that set is what the
# sanitised build runs in CI (make test-sanitize).
set(PCN_SLOW_TEST_LABELS e2e mailservers config configapp console install)

# pcn_add_qtest(NAME name SOURCES ... LIBS ... [LABELS ...] [WRAPPER cmd...])
# A QtTest executable registered with CTest. GUI code runs on the offscreen platform;
# every test gets its own configuration directory so no user settings are touched.
# A test with a WRAPPER (a private bus for the engine) is never "fast".
function(pcn_add_qtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  set(fast TRUE)
  if(T_WRAPPER)
    set(fast FALSE)
  endif()
  foreach(label IN LISTS T_LABELS)
    if(label IN_LIST PCN_SLOW_TEST_LABELS)
      set(fast FALSE)
    endif()
  endforeach()
  if(fast)
    list(APPEND T_LABELS fast)
    set_property(GLOBAL APPEND PROPERTY PCN_FAST_TESTS ${T_NAME})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
      PCN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      PCN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      PCN_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
      TIMEOUT ${T_TIMEOUT}
      LABELS "${T_LABELS}")
endfunction()
