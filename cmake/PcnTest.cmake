# pcn_add_qtest(NAME name SOURCES ... LIBS ... [LABELS ...] [WRAPPER cmd...])
# A QtTest executable registered with CTest. GUI code runs on the offscreen platform;
# every test gets its own configuration directory so no user settings are touched.
function(pcn_add_qtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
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
