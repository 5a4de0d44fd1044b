# Helpers shared by every folder: component libraries, programs and tests.
include_guard(GLOBAL)
include(GoogleTest)

# Code that no fuzz program links (tests, test-only libraries, programs) leaves out the fuzzer's
# coverage hooks: they cost compile time and slow every test without helping any fuzz run.
function(qx_no_fuzz_coverage target)
  if(QX_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# Test code (test programs, fakes, test-only libraries and components) is compiled without the
# sanitizers' checks, which add two fifths to its compile time: the code under test keeps both,
# and every test still runs with both runtimes linked (allocation, leaks, use after free, and
# every access the libraries make are checked), so faults in the libraries are caught whoever
# calls them. Test code has no fuzzer coverage hooks either, and no debug information (-g0, a
# seventh of its compile time): a failing expectation names its file and line itself, and a
# sanitizer's report names the test's functions by their symbols; the code under test keeps its
# line tables.
function(qx_test_code target)
  qx_no_fuzz_coverage(${target})
  if(QX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined,address -g0)
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so a new deliverable
# folder joins the build without editing its parent.
function(qx_add_subdirectories)
  # A folder added later makes the build configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qx_add_component(<name> SOURCES ... [LIBS ...] [NO_REGISTER])
# A component library (an in-process server): built as <name>.so in lib/qx/, symbols hidden
# but for the four entry points, and registered into the build tree's registry after it is built.
# NO_REGISTER marks a library that only tests use: it goes to tests/components/ instead and is
# neither registered nor installed.
function(qx_add_component name)
  cmake_parse_arguments(ARG "NO_REGISTER" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${QX_COMPONENT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN/..")
  target_link_libraries(${name} PRIVATE qxplatform ${ARG_LIBS})
  if(ARG_NO_REGISTER)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/components)
    qx_test_code(${name})
  else()
    set_property(GLOBAL APPEND PROPERTY QX_COMPONENTS ${name})
  endif()
endfunction()

# qx_add_program(<name> SOURCES ... [LIBS ...])
function(qx_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN/../lib")
  set_property(GLOBAL APPEND PROPERTY QX_RUNTIME_TARGETS ${name})
  qx_no_fuzz_coverage(${name})
  target_link_libraries(${name} PRIVATE qxplatform ${ARG_LIBS})
endfunction()

# qx_add_test(<name> SOURCES ... [LIBS ...] LABEL <subsystem> [DEPENDS targets...] [ISOLATED]
#             [ISOLATED_SUITES suites...] [WAITING])
# One GoogleTest program, fresh QX_HOME a process (see testing/), the offscreen Qt platform.
# Each suite runs in one process: a process under the sanitizers costs about a tenth of a second
# to start and end, which a test a process paid for every case. ISOLATED gives every case a
# process of its own, for programs whose cases leave state in the process (singletons,
# registrations, loaded libraries) that another case must not see; ISOLATED_SUITES does the same
# for the named suites only. Every test still gets a fresh copy of its suite's QX_HOME. WAITING
# marks a program whose cases spend their time waiting on a simulated device's link: its tests
# are started before the others of their size (their cost ten times their cases'), so that a long
# wait does not hold up the end of a run on few cores.
function(qx_add_test name)
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ISOLATED;WAITING" "LABEL" "SOURCES;LIBS;DEPENDS;ISOLATED_SUITES" ${ARGN})
  set(cost_scale 1)
  if(ARG_WAITING)
    set(cost_scale 10)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
  target_link_libraries(${name} PRIVATE qxtest_main qxplatform ${ARG_LIBS})
  qx_test_code(${name})
  # Test programs load the precompiled test headers (cmake/QxPch.cmake).
  set_target_properties(${name} PROPERTIES QX_TEST_PROGRAM ON)
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL misc)
  endif()
  if(ARG_ISOLATED)
    # Suites named *Child hold the bodies of child processes that a test starts itself; they are
    # not tests of their own.
    gtest_discover_tests(${name}
      TEST_FILTER "-*Child.*"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
    return()
  endif()
  # The suites are listed (cmake/QxTestSuites.cmake) once the program is linked, beside the rest
  # of the build, and again when ctest reads the tests only if the list is older than the program:
  # ctest reads the test files one after another before it starts any test, and listing the test
  # programs there held a cold run's first 10 s on one core.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QX_TEST_EXE [==[$<TARGET_FILE:${name}>]==])
set(QX_TEST_TARGET [==[${name}]==])
set(QX_TEST_LABEL [==[${ARG_LABEL}]==])
set(QX_SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(QX_ISOLATED_SUITES [==[${ARG_ISOLATED_SUITES}]==])
set(QX_COST_SCALE ${cost_scale})
set(QX_TEST_INCLUDE [==[${include_file}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/QxTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DQX_SUITES_LIST_ONLY=ON -P ${include_file}
    VERBATIM)
endfunction()

# qx_add_test_library(<name> SOURCES ... [INCLUDES dirs...] [LIBS ...])
# Test support sources that several test programs share (fixtures, builders), compiled once as a
# static library the programs link, instead of once in every program. It is test code like the
# programs (qx_test_code), compiled as they are (position-independent executable code), so it
# loads their precompiled test headers; INCLUDES are its public include folders, LIBS what its
# sources use. Only built with the tests.
function(qx_add_test_library name)
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC qxtest_main qxplatform ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF QX_TEST_PROGRAM ON)
  target_compile_options(${name} PRIVATE -fPIE)
  qx_test_code(${name})
endfunction()

# Registers every component into the build tree's installation (registry under build/home), in
# one run of qxregsvr for those built anew (cmake/QxRegister.cmake), and defines the target runtime.
function(qx_finish_registration)
  get_property(components GLOBAL PROPERTY QX_COMPONENTS)
  # The class libraries of container objects first (see cmake/QxRegister.cmake).
  set(first "")
  set(others "")
  foreach(c IN LISTS components)
    if(c STREQUAL "qxclass" OR c STREQUAL "FormulaObjectsClass" OR c STREQUAL "CurveViewClass" OR
       c STREQUAL "FieldUnitsClass" OR c STREQUAL "SurveyGatherClass" OR c STREQUAL "qxcollectors")
      list(APPEND first "${c}=$<TARGET_FILE:${c}>")
    else()
      list(APPEND others "${c}=$<TARGET_FILE:${c}>")
    endif()
  endforeach()
  list(JOIN first "|" first)
  list(JOIN others "|" others)
  set(stamps ${CMAKE_BINARY_DIR}/home/.registered)
  set(stamp ${stamps}/.all)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DQXREGSVR=$<TARGET_FILE:qxregsvr> -DHOME=${CMAKE_BINARY_DIR}/home -DSTAMPS=${stamps}
            -DFIRST=${first} -DLIBS=${others} -P ${PROJECT_SOURCE_DIR}/cmake/QxRegister.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${components} qxregsvr ${PROJECT_SOURCE_DIR}/cmake/QxRegister.cmake
    COMMENT "Registering the components"
    VERBATIM)
  add_custom_target(register_components ALL DEPENDS ${stamp})
  # What a user runs: the programs, the registered components and the resource libraries, without
  # the tests and benchmarks (the run command builds this target).
  get_property(runtime GLOBAL PROPERTY QX_RUNTIME_TARGETS)
  add_custom_target(runtime DEPENDS register_components ${runtime})
endfunction()

# qx_add_resource_library(<Name> SOURCES ...)
# Compiles resource sources (see docs/resource-format.md) with qxrc into
# share/qx/resources/<Name>.qxres; target <Name>_qxres builds it.
function(qx_add_resource_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(out_dir ${QX_SHARE_DIR}/resources)
  set(out ${out_dir}/${name}.qxres)
  set(srcs "")
  foreach(s IN LISTS ARG_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND qxrc -o ${out} -d ${CMAKE_CURRENT_BINARY_DIR}/${name}.qxres.d ${srcs}
    DEPENDS qxrc ${srcs}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.qxres.d
    COMMENT "Compiling resource library ${name}"
    VERBATIM)
  add_custom_target(${name}_qxres ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY QX_RUNTIME_TARGETS ${name}_qxres)
endfunction()

# qx_add_fuzzers(<dir> [LIBS ...])
# Every <dir>/<name>_fuzz.cpp (a libFuzzer entry LLVMFuzzerTestOneInput) becomes the program
# fuzz_<deliverable>_<name> in <build>/fuzzers/ (<deliverable> is the folder that holds tests/),
# built only with clang and QX_BUILD_FUZZ; target fuzz_all builds them all. The test command
# runs each for a short bounded time. The program's checked-in seed inputs, <dir>/seeds/<name>/
# (written by the program itself, qx/fuzzseeds.h), are linked as <build>/fuzz-seeds/<program>,
# where scripts/test and scripts/fuzz find them; inputs that still make it fail wait in
# <dir>/held/<name>/ (<build>/fuzz-held/<program>), which only scripts/fuzz --held runs.
function(qx_add_fuzzers dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT QX_BUILD_FUZZ)
    return()
  endif()
  get_filename_component(owner ${dir} DIRECTORY)
  get_filename_component(owner ${owner} DIRECTORY)
  get_filename_component(owner ${owner} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(n ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" n ${n})
    set(t fuzz_${owner}_${n})
    add_executable(${t} ${src})
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer)
    # The harness itself is test code: compiled without the sanitizers' checks, which the
    # libraries it drives keep (other sources of the program, such as generated stubs, keep them
    # too). It keeps its coverage hooks, so that even a program without seeds finds its first input.
    set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES
      COMPILE_OPTIONS "-fno-sanitize=address,undefined")
    # The harness loads a precompiled standard library (cmake/QxPch.cmake).
    set_target_properties(${t} PROPERTIES QX_FUZZ_HARNESS ${src})
    target_link_options(${t} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${t} PRIVATE qxplatform ${ARG_LIBS})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/testing/include)
    set_target_properties(${t} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers
      BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
    add_dependencies(fuzz_all ${t})
    set_property(GLOBAL APPEND PROPERTY QX_FUZZ_PROGRAMS ${t})
    foreach(kind seeds held)
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-${kind})
      file(CREATE_LINK ${dir}/${kind}/${n} ${CMAKE_BINARY_DIR}/fuzz-${kind}/${t} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

# qx_add_bench(<name> [LIBS ...])
# The benchmark bench/<name>_bench.cpp, defined from the folder of the code it measures so that
# it can link that folder's libraries; bench/ builds the remaining *_bench.cpp with the platform.
function(qx_add_bench name)
  if(NOT QX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name}_bench ${CMAKE_SOURCE_DIR}/bench/${name}_bench.cpp)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
  target_link_libraries(${name}_bench PRIVATE qxplatform ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# The targets among link items (a LINK_LIBRARIES or INTERFACE_LINK_LIBRARIES list), in out:
# $<LINK_LIBRARY:feature,x> gives x; $<LINK_ONLY:x> gives x only with KEEP_LINK_ONLY (it passes
# no compile settings); other generator expressions and flags give nothing.
function(qx_link_items items out)
  cmake_parse_arguments(ARG "KEEP_LINK_ONLY" "" "" ${ARGN})
  set(found "")
  foreach(d IN LISTS items)
    if(d MATCHES "^\\$<LINK_ONLY:(.*)>$")
      if(NOT ARG_KEEP_LINK_ONLY)
        continue()
      endif()
      set(d "${CMAKE_MATCH_1}")
    endif()
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[^,]*,(.*)>$" "\\1" d "${d}")
    if(d MATCHES "^\\$<" OR d MATCHES "^-")
      continue()
    endif()
    list(APPEND found ${d})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The fuzzer's coverage hooks cost a third of an instrumented library's compile time and slow every
# test that runs its code: only the libraries some fuzz program links (directly or through the
# libraries it links) keep them. Called once every target is defined.
function(qx_fuzz_coverage_scope dir)
  if(NOT QX_BUILD_FUZZ)
    return()
  endif()
  get_property(todo GLOBAL PROPERTY QX_FUZZ_PROGRAMS)
  set(reached "")
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST reached OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND reached ${t})
    get_target_property(alias ${t} ALIASED_TARGET)
    if(alias)
      list(APPEND todo ${alias})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(p LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${t} ${p})
      if(deps)
        qx_link_items("${deps}" linked KEEP_LINK_ONLY)
        list(APPEND todo ${linked})
      endif()
    endforeach()
  endwhile()
  _qx_fuzz_coverage_scope(${dir} "${reached}")
endfunction()

function(_qx_fuzz_coverage_scope dir reached)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$"
       AND NOT t IN_LIST reached AND NOT t MATCHES "^qx_pch_")
      get_target_property(opts ${t} COMPILE_OPTIONS)
      if(NOT "-fno-sanitize=fuzzer-no-link" IN_LIST opts)
        qx_no_fuzz_coverage(${t})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _qx_fuzz_coverage_scope(${d} "${reached}")
  endforeach()
endfunction()
