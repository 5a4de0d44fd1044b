# Runs when ctest reads the test list: lists the cases of one GoogleTest program and adds one
# test per suite, named <program>:<suite>, which runs the suite's cases in one process. The
# list is kept in QX_SUITES_FILE and made again only when the program, or what decides the list,
# is newer. The build runs it too once it has linked the program (QX_SUITES_LIST_ONLY: the list
# made, no test added).
#
# Set by the include file qx_add_test writes: QX_TEST_EXE, QX_TEST_TARGET, QX_TEST_LABEL,
# QX_SUITES_FILE, QX_TEST_INCLUDE (that file itself), QX_ISOLATED_SUITES: suites whose cases
# each get a test (a process) of their own, named <program>:<suite>.<case>, and QX_COST_SCALE:
# the factor of the tests' cost (10 for a program whose cases wait on a device's link).
if(NOT EXISTS "${QX_TEST_EXE}")
  # Not built yet: one test that fails with a clear message, as gtest_discover_tests does.
  add_test("${QX_TEST_TARGET}_NOT_BUILT" "${QX_TEST_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${QX_SUITES_FILE}" OR "${QX_TEST_EXE}" IS_NEWER_THAN "${QX_SUITES_FILE}"
   OR "${QX_TEST_INCLUDE}" IS_NEWER_THAN "${QX_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${QX_SUITES_FILE}")
  # Run by the build (QX_SUITES_LIST_ONLY, cmake -P) the listing has no leak check: it runs no
  # test, and a process that loaded many libraries can crash the leak checker at its end (see
  # scripts/test for intercept_tls_get_addr).
  if(QX_SUITES_LIST_ONLY)
    set(ENV{ASAN_OPTIONS} "detect_leaks=0:intercept_tls_get_addr=0")
  endif()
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
  set(cases "")
  macro(qx_emit_test test filter count cost)
    # A test's time-out grows with its number of cases.
    math(EXPR timeout "300 + 30 * (${count} - 1)")
    math(EXPR scaled_cost "${cost} * ${QX_COST_SCALE}")
    # Windows run offscreen; the Screenshot suites take the platform of the caller's environment
    # (offscreen unless set: the test program's default), so that a run on an X server shows them.
    # (string(FIND), not MATCHES: the caller's CMAKE_MATCH_n must survive.)
    set(environment "ENVIRONMENT QT_QPA_PLATFORM=offscreen ")
    string(FIND "${test}" ":Screenshot" shot)
    if(NOT shot EQUAL -1)
      set(environment "")
    endif()
    # Without the times of an earlier run (a cold run has none) ctest starts the tests in the
    # order they are listed, and a long suite listed late holds up the end of a run on few cores.
    # The cost is a guess of the time (qx_emit_suite below): the cases, three times over on the
    # database backends (each case makes a database on the server). ctest starts the costliest
    # first, so the short suites fill the end of the run.
    string(APPEND script
      "# cases: ${count}\n"
      "add_test([==[${test}]==] [==[${QX_TEST_EXE}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${QX_TEST_LABEL}]==] "
      "${environment}TIMEOUT ${timeout} COST ${scaled_cost})\n")
  endmacro()
  # Two programs may have suites of one name: a test's name leads with the program's. A suite that
  # costs more than QX_BATCH_COST (the cost below: a case 1, a case on the database backends 3)
  # runs as several tests (<suite>@1, @2, …), so that one long suite does not hold up a run on few
  # cores. Smaller suites that follow one another share a test, up to QX_BATCH_COST, named
  # <program>:<suite>+<suite>+…: a sanitized process costs about a third of a CPU-second to
  # start, load its libraries and check for leaks at its end, more than many whole suites. The
  # Screenshot suites keep a test each (the X server pass picks them by name). ctest reads this
  # file with the oldest policies: no if(IN_LIST). A cost of 48 (24 before) made 305 tests of 467
  # and cut the run's CPU time by about 5 %.
  set(QX_BATCH_COST 48)
  set(batch_names "")
  set(batch_filter "")
  set(batch_count 0)
  set(batch_cost 0)
  macro(qx_flush_batch)
    if(batch_count GREATER 0)
      qx_emit_test("${QX_TEST_TARGET}:${batch_names}" "${batch_filter}" ${batch_count} ${batch_cost})
    endif()
    set(batch_names "")
    set(batch_filter "")
    set(batch_count 0)
    set(batch_cost 0)
  endmacro()
  macro(qx_emit_suite)
    list(LENGTH cases count)
    list(FIND QX_ISOLATED_SUITES "${suite}" isolated)
    string(FIND "${suite}" "Screenshot" shot_suite)
    set(case_cost 1)
    string(FIND "${suite}" "Backends/" backends)
    if(NOT backends EQUAL -1)
      set(case_cost 3)
    endif()
    math(EXPR suite_cost "${case_cost} * ${count}")
    math(EXPR part_cases "${QX_BATCH_COST} / ${case_cost}")
    if(count EQUAL 0)
    elseif(NOT isolated EQUAL -1)
      foreach(c IN LISTS cases)
        qx_emit_test("${QX_TEST_TARGET}:${suite}.${c}" "${suite}.${c}" 1 ${case_cost})
      endforeach()
    elseif(suite_cost GREATER QX_BATCH_COST)
      set(part 0)
      set(n 0)
      set(filter "")
      foreach(c IN LISTS cases)
        if(filter STREQUAL "")
          set(filter "${suite}.${c}")
        else()
          string(APPEND filter ":${suite}.${c}")
        endif()
        math(EXPR n "${n} + 1")
        if(n EQUAL part_cases)
          math(EXPR part "${part} + 1")
          math(EXPR part_cost "${n} * ${case_cost}")
          qx_emit_test("${QX_TEST_TARGET}:${suite}@${part}" "${filter}" ${n} ${part_cost})
          set(n 0)
          set(filter "")
        endif()
      endforeach()
      if(n GREATER 0)
        math(EXPR part "${part} + 1")
        math(EXPR part_cost "${n} * ${case_cost}")
        qx_emit_test("${QX_TEST_TARGET}:${suite}@${part}" "${filter}" ${n} ${part_cost})
      endif()
    elseif(shot_suite EQUAL 0)
      qx_emit_test("${QX_TEST_TARGET}:${suite}" "${suite}.*" ${count} ${suite_cost})
    else()
      math(EXPR sum "${batch_cost} + ${suite_cost}")
      if(batch_count GREATER 0 AND sum GREATER QX_BATCH_COST)
        qx_flush_batch()
      endif()
      if(batch_count EQUAL 0)
        set(batch_names "${suite}")
        set(batch_filter "${suite}.*")
      else()
        string(APPEND batch_names "+${suite}")
        string(APPEND batch_filter ":${suite}.*")
      endif()
      math(EXPR batch_count "${batch_count} + ${count}")
      math(EXPR batch_cost "${batch_cost} + ${suite_cost}")
    endif()
  endmacro()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^[ \t]+(.*)$")
      list(APPEND cases "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(.+)\\.$")
      qx_emit_suite()
      set(suite "${CMAKE_MATCH_1}")
      set(cases "")
    endif()
  endforeach()
  qx_emit_suite()
  qx_flush_batch()
  file(WRITE "${QX_SUITES_FILE}" "${script}")
endif()
if(QX_SUITES_LIST_ONLY)
  return()
endif()
include("${QX_SUITES_FILE}")
