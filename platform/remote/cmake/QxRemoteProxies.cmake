# qx_remote_proxies(<target> FUNCTION <name> HEADERS <header>... INTERFACES <interface>...)
# Generates, at build time, the remote stubs and proxies of INTERFACES from their annotated
# HEADERS with qxproxygen and adds them to <target>; `void <name>()` registers them. A method
# that cannot be marshalled fails the build with a message naming the header line.
include_guard(GLOBAL)

function(qx_remote_proxies target)
  cmake_parse_arguments(ARG "" "FUNCTION" "HEADERS;INTERFACES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}_remote.cpp)
  set(headers "")
  foreach(h IN LISTS ARG_HEADERS)
    get_filename_component(abs ${h} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND headers ${abs})
  endforeach()
  set(ifaces "")
  foreach(i IN LISTS ARG_INTERFACES)
    list(APPEND ifaces -i ${i})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND qxproxygen -o ${out} -f ${ARG_FUNCTION} ${ifaces} ${headers}
    DEPENDS qxproxygen ${headers}
    COMMENT "Generating remote proxies and stubs ${ARG_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
