# Registers the build tree's components into its installation in one run of qxregsvr (cmake -P):
#
#   cmake -DQXREGSVR=<program> -DHOME=<QX_HOME> -DSTAMPS=<folder> -DFIRST=<name=lib|...> -DLIBS=<name=lib|...>
#         -P QxRegister.cmake
#
# A component is registered when it (or qxregsvr) is newer than its stamp STAMPS/<name> (the
# name of its target), or has none. FIRST are the class libraries of container objects, registered
# before the others (LIBS): registering one of them replaces the viewer lists of its classes, which
# the libraries registered after it extend, so when one of them is registered, every library after
# it is registered again too (as scripts/register does). One process for all: a sanitized qxregsvr
# costs more to start and end than to register a library.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" FIRST "${FIRST}")
string(REPLACE "|" ";" LIBS "${LIBS}")
list(LENGTH FIRST nfirst)
file(MAKE_DIRECTORY ${STAMPS})
set(todo "")
set(names "")
set(again OFF)
set(i 0)
foreach(entry IN LISTS FIRST LIBS)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${entry}" ${eq} -1 lib)
  set(stamp ${STAMPS}/${name})
  if(again OR NOT EXISTS ${stamp} OR ${lib} IS_NEWER_THAN ${stamp} OR ${QXREGSVR} IS_NEWER_THAN ${stamp})
    list(APPEND todo ${lib})
    list(APPEND names ${name})
    if(i LESS nfirst)
      set(again ON)
    endif()
  endif()
  math(EXPR i "${i} + 1")
endforeach()
if(NOT todo)
  return()
endif()
list(JOIN names " " shown)
message(STATUS "Registering ${shown}")
# intercept_tls_get_addr=0: see scripts/test (the leak checker's thread crashes at exit in a
# process that loaded many libraries).
set(asan "$ENV{ASAN_OPTIONS}")
if(NOT asan MATCHES "intercept_tls_get_addr")
  if(asan)
    string(APPEND asan ":")
  endif()
  string(APPEND asan "intercept_tls_get_addr=0")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env QX_HOME=${HOME} ASAN_OPTIONS=${asan} ${QXREGSVR} -s ${todo}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qxregsvr failed (${rc})")
endif()
foreach(name IN LISTS names)
  file(TOUCH ${STAMPS}/${name})
endforeach()
