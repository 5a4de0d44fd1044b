# Precompiled headers (clang only, option QX_PCH).
#
# Every test source starts by parsing GoogleTest and GoogleMock, and every source of a Qt Widgets
# library parses Qt Widgets: for a small source that is most of its compile time. Each header set
# is compiled once into a precompiled header that every target of the same compile settings loads:
#
#   tests     GoogleTest and GoogleMock, for test programs that do not use Qt
#   tests_qt  the same and Qt Widgets (with Qt Gui and Qt Core), for test programs that use Qt
#             (those of Qt Core alone too)
#   qt_lib    Qt Widgets, for libraries that use it and hide their symbols (the components)
#   lib       the C++ standard library, for the other libraries that hide their symbols
#   qt_lib_default  Qt Widgets, for libraries that use it, do not hide their symbols and have no
#             fuzzer's coverage hooks (the programs' libraries: the shell, the server, the grids);
#             the standard library for libraries that do not hide theirs, and Qt Widgets for
#             those of them with the hooks, cost more to make than they saved (the platform
#             library, the chart library)
#   fuzz      the C++ standard library, for the fuzz programs' harnesses (test code with the
#             fuzzer's coverage hooks); fuzz_pic the same for harnesses of programs that use Qt
#             (position-independent code)
#
# The header is made from the system headers themselves, not from a header written into the
# build tree: a precompiled header names the files it was made from by absolute path, and the
# compiler cache hands one clone the header another clone compiled. Made from files outside the
# clone, it is the same in every clone and stays valid when the other clone is gone; the targets
# name it by a path relative to the build tree, which is where ninja runs the compiler. Clang
# records no time stamps in it (-fno-pch-timestamp), and the compiler cache is told to accept a
# precompiled header (sloppiness pch_defines, time_macros) and headers it has just made
# (include_file_mtime, include_file_ctime), for the compiles that make or load one only.
#
# A precompiled header must be made with the language settings of the sources that load it
# (position-independent executable or code, symbol visibility, the fuzzer's coverage hooks, the
# sanitizers of test code, the macros it was made with): each set's donor object library below
# is set up like the targets that load it, and a target that fits no set compiles without one.
include_guard(GLOBAL)

option(QX_PCH "Precompile GoogleTest, GoogleMock and Qt Widgets for the tests and Qt libraries (clang)" ON)

set(QX_PCH_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)

# Whether target (or what it links, through the usage requirements it passes on) uses lib.
function(_qx_pch_links target lib out)
  set(todo ${target})
  set(done "")
  set(found OFF)
  set(first ON)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST done)
      continue()
    endif()
    list(APPEND done ${t})
    if(t STREQUAL lib)
      set(found ON)
      break()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(alias ${t} ALIASED_TARGET)
    if(alias)
      list(APPEND todo ${alias})
      continue()
    endif()
    set(deps "")
    if(first)
      # The program's own list: everything it links passes its usage requirements to it.
      get_target_property(deps ${t} LINK_LIBRARIES)
      set(first OFF)
    else()
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(deps)
      # Only what passes its compile settings on (not $<LINK_ONLY:x>).
      qx_link_items("${deps}" linked)
      list(APPEND todo ${linked})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The object library qx_pch_<set> whose one "object" is the precompiled header: header is the
# main file, extra headers are included before it; libs give the compile settings.
function(_qx_pch_donor set header)
  cmake_parse_arguments(ARG "PIC;HIDDEN;FUZZ_COVERAGE;TEST_CODE;FUZZ_HARNESS" "" "EXTRA;LIBS" ${ARGN})
  set(t qx_pch_${set})
  add_library(${t} OBJECT ${header})
  set_source_files_properties(${header} TARGET_DIRECTORY ${t} PROPERTIES LANGUAGE CXX)
  target_link_libraries(${t} PRIVATE ${ARG_LIBS})
  if(ARG_TEST_CODE)
    qx_test_code(${t})
  elseif(ARG_FUZZ_HARNESS)
    # As qx_add_fuzzers compiles a harness: the fuzzer's hooks, not the sanitizers' checks.
    target_compile_options(${t} PRIVATE -fsanitize=fuzzer -fno-sanitize=address,undefined)
  elseif(NOT ARG_FUZZ_COVERAGE)
    qx_no_fuzz_coverage(${t})
  endif()
  if(ARG_HIDDEN)
    set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  set(opts -x c++-header -Xclang -fno-pch-timestamp -fpch-instantiate-templates)
  foreach(h IN LISTS ARG_EXTRA)
    list(APPEND opts "SHELL:-include ${h}")
  endforeach()
  if(ARG_PIC)
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    # Like an executable: position-independent executable code, which the header records.
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    list(APPEND opts -fPIE)
  endif()
  target_compile_options(${t} PRIVATE ${opts})
  # Where CMake puts the one object of a source outside the tree, relative to the build tree.
  file(RELATIVE_PATH obj ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${t}.dir${header}.o)
  set_property(GLOBAL PROPERTY QX_PCH_FILE_${set} ${obj})
  if(QX_PCH_LAUNCHER)
    set_target_properties(${t} PROPERTIES CXX_COMPILER_LAUNCHER "${QX_PCH_LAUNCHER}")
  endif()
endfunction()

# Makes target load the precompiled header of set.
function(_qx_pch_use target set)
  set(t qx_pch_${set})
  get_property(pch GLOBAL PROPERTY QX_PCH_FILE_${set})
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -include-pch -Xclang ${pch}>")
  if(QX_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QX_PCH_LAUNCHER}")
  endif()
  add_dependencies(${target} ${t})
  # Each source is compiled again when the header changes (and not before it exists).
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  foreach(s IN LISTS srcs)
    if(s MATCHES "^\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
    set_property(SOURCE ${abs} TARGET_DIRECTORY ${target} APPEND PROPERTY
      OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${pch})
  endforeach()
endfunction()

# Makes the one source src of target load the precompiled header of set (a fuzz program's
# harness: the program's other sources keep the sanitizers' checks).
function(_qx_pch_use_source target src set)
  set(t qx_pch_${set})
  get_property(pch GLOBAL PROPERTY QX_PCH_FILE_${set})
  # (A source's options take no "SHELL:" group, and a repeated -Xclang would be dropped.)
  set_property(SOURCE ${src} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -include-pch ${pch})
  set_property(SOURCE ${src} TARGET_DIRECTORY ${target} APPEND PROPERTY
    OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/${pch})
  if(QX_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QX_PCH_LAUNCHER}")
  endif()
  add_dependencies(${target} ${t})
endfunction()

# Gives every test program, every fuzz program's harness and every library that hides its
# symbols the precompiled header that fits it. Called after qx_unity_directory, so that the unity batches are the sources that
# depend on the header.
function(qx_pch_directory dir)
  if(NOT QX_PCH OR NOT QX_BUILD_TESTS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT TARGET qx_pch_tests)
    set(launcher "")
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      set(launcher env CCACHE_SLOPPINESS=${QX_PCH_CCACHE_SLOPPINESS} ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
    set(QX_PCH_LAUNCHER "${launcher}")
    find_file(QX_PCH_GMOCK_H gmock/gmock.h)
    if(NOT QX_PCH_GMOCK_H)
      return()
    endif()
    _qx_pch_donor(tests ${QX_PCH_GMOCK_H} TEST_CODE LIBS GTest::gtest GTest::gmock)
    find_package(Qt6 QUIET COMPONENTS Widgets)
    if(TARGET Qt6::Widgets)
      _qx_pch_donor(tests_qt ${QX_PCH_GMOCK_H} PIC TEST_CODE EXTRA QtWidgets/QtWidgets
                    LIBS GTest::gtest GTest::gmock Qt6::Widgets)
      get_target_property(qt_inc Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
      find_file(QX_PCH_QTWIDGETS_H QtWidgets/QtWidgets PATHS ${qt_inc} NO_DEFAULT_PATH)
      if(QX_PCH_QTWIDGETS_H)
        _qx_pch_donor(qt_lib ${QX_PCH_QTWIDGETS_H} PIC HIDDEN FUZZ_COVERAGE LIBS Qt6::Widgets)
        if(QX_BUILD_FUZZ)
          _qx_pch_donor(qt_lib_plain ${QX_PCH_QTWIDGETS_H} PIC HIDDEN LIBS Qt6::Widgets)
          _qx_pch_donor(qt_lib_default_plain ${QX_PCH_QTWIDGETS_H} PIC LIBS Qt6::Widgets)
        else()
          _qx_pch_donor(qt_lib_default ${QX_PCH_QTWIDGETS_H} PIC LIBS Qt6::Widgets)
        endif()
      endif()
    endif()
    # The whole standard library in one header, from the compiler's own include folders.
    find_file(QX_PCH_STDCXX_H bits/stdc++.h PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} NO_DEFAULT_PATH)
    if(QX_PCH_STDCXX_H)
      _qx_pch_donor(lib ${QX_PCH_STDCXX_H} PIC HIDDEN FUZZ_COVERAGE)
      if(QX_BUILD_FUZZ)
        _qx_pch_donor(lib_plain ${QX_PCH_STDCXX_H} PIC HIDDEN)
      endif()
      if(QX_BUILD_FUZZ)
        _qx_pch_donor(fuzz ${QX_PCH_STDCXX_H} FUZZ_HARNESS)
        _qx_pch_donor(fuzz_pic ${QX_PCH_STDCXX_H} PIC FUZZ_HARNESS)
      endif()
    endif()
  endif()
  _qx_pch_directory(${dir})
endfunction()

function(_qx_pch_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(is_test ${t} QX_TEST_PROGRAM)
    if(is_test)
      _qx_pch_links(${t} Qt6::Widgets widgets)
      _qx_pch_links(${t} Qt6::Core core)
      if(core AND TARGET qx_pch_tests_qt)
        # A program of Qt Core alone is position-independent code as well (Qt asks for it).
        _qx_pch_use(${t} tests_qt)
      elseif(NOT core)
        _qx_pch_use(${t} tests)
      endif()
      continue()
    endif()
    get_target_property(harness ${t} QX_FUZZ_HARNESS)
    if(harness)
      # Programs that use Qt are compiled as position-independent code (Qt asks for it).
      _qx_pch_links(${t} Qt6::Core core)
      if(core AND TARGET qx_pch_fuzz_pic)
        _qx_pch_use_source(${t} ${harness} fuzz_pic)
      elseif(NOT core AND TARGET qx_pch_fuzz)
        _qx_pch_use_source(${t} ${harness} fuzz)
      endif()
      continue()
    endif()
    # The libraries: Qt Widgets for those that use it, the standard library for the others, each
    # as the library is compiled: hiding its symbols (the components and the libraries they are
    # made of) or not, with or without the fuzzer's coverage hooks
    # (only what a fuzz program links keeps them).
    if(t MATCHES "^qx_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(vis ${t} CXX_VISIBILITY_PRESET)
    get_target_property(inl ${t} VISIBILITY_INLINES_HIDDEN)
    get_target_property(opts ${t} COMPILE_OPTIONS)
    if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(vis STREQUAL "hidden" AND inl)
      set(shown "")
    elseif(NOT vis AND NOT inl)
      set(shown _default)
    else()
      continue()
    endif()
    set(variant "")
    if("-fno-sanitize=fuzzer-no-link" IN_LIST opts)
      if(NOT QX_BUILD_FUZZ OR "-fno-sanitize=undefined,address" IN_LIST opts)
        continue()  # test code: no set of its own
      endif()
      set(variant _plain)
    endif()
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    if(NOT pic AND NOT type MATCHES "SHARED|MODULE")
      continue()
    endif()
    _qx_pch_links(${t} Qt6::Widgets widgets)
    if(widgets)
      if(TARGET qx_pch_qt_lib${shown}${variant})
        _qx_pch_use(${t} qt_lib${shown}${variant})
      endif()
    elseif(TARGET qx_pch_lib${shown}${variant})
      # Not where a source has compile options of its own (the optimised kernels): a precompiled
      # header serves only sources compiled as it was.
      get_target_property(srcs ${t} SOURCES)
      get_target_property(srcdir ${t} SOURCE_DIR)
      set(own_options OFF)
      foreach(s IN LISTS srcs)
        if(s MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
        get_source_file_property(o ${abs} TARGET_DIRECTORY ${t} COMPILE_OPTIONS)
        if(o)
          set(own_options ON)
        endif()
      endforeach()
      if(NOT own_options)
        _qx_pch_use(${t} lib${shown}${variant})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _qx_pch_directory(${d})
  endforeach()
endfunction()
