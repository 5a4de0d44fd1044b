# Runs when ctest reads the test list: lists the cases of one GoogleTest program and adds one
# test per suite, named <program>:<suite>, which runs all the suite's cases in one process. The
# list is kept in QX_SUITES_FILE and made again only when the program, or what decides the list,
# is newer.
#
# Set by the include file qx_add_test writes: QX_TEST_EXE, QX_TEST_TARGET, QX_TEST_LABEL,
# QX_SUITES_FILE, QX_TEST_INCLUDE (that file itself), and QX_ISOLATED_SUITES: suites whose cases
# each get a test (a process) of their own, named <program>:<suite>.<case>.
if(NOT EXISTS "${QX_TEST_EXE}")
  # Not built yet: one test that fails with a clear message, as gtest_discover_tests does.
  add_test("${QX_TEST_TARGET}_NOT_BUILT" "${QX_TEST_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${QX_SUITES_FILE}" OR "${QX_TEST_EXE}" IS_NEWER_THAN "${QX_SUITES_FILE}"
   OR "${QX_TEST_INCLUDE}" IS_NEWER_THAN "${QX_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${QX_SUITES_FILE}")
  execute_process(
    COMMAND "${QX_TEST_EXE}" --gtest_list_tests "--gtest_filter=-*Child.*"
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE rc
    TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${QX_TEST_EXE} failed (${rc}):\n${listing}")
  endif()
  # Lines without indentation name a suite ("Suite." or "Prefix/Suite.  # TypeParam = ...");
  # indented lines are its cases.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(suite "")
  set(count 0)
  macro(qx_emit_test test filter timeout)
    string(APPEND script
      "add_test([==[${test}]==] [==[${QX_TEST_EXE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${QX_TEST_LABEL}]==] "
      "ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${timeout})\n")
  endmacro()
  # ctest reads this file with the oldest policies, so no if(IN_LIST).
  macro(qx_emit_suite)
    list(FIND QX_ISOLATED_SUITES "${suite}" isolated)
    if(NOT suite STREQUAL "" AND count GREATER 0 AND isolated EQUAL -1)
      # A suite's time-out grows with its number of cases.
      math(EXPR timeout "300 + 30 * (${count} - 1)")
      # Two programs may have suites of one name: the test's name leads with the program's.
      set(test "${QX_TEST_TARGET}:${suite}")
      qx_emit_test("${test}" "${suite}.*" ${timeout})
    endif()
  endmacro()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^[ \t]+(.*)$")
      math(EXPR count "${count} + 1")
      list(FIND QX_ISOLATED_SUITES "${suite}" isolated)
      if(NOT isolated EQUAL -1)
        qx_emit_test("${QX_TEST_TARGET}:${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}" 300)
      endif()
    elseif(line MATCHES "^(.+)\\.$")
      qx_emit_suite()
      set(suite "${CMAKE_MATCH_1}")
      set(count 0)
    endif()
  endforeach()
  qx_emit_suite()
  file(WRITE "${QX_SUITES_FILE}" "${script}")
endif()
include("${QX_SUITES_FILE}")
