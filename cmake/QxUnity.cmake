# Unity builds: each target's C++ sources compile in batches of QX_UNITY_BATCH_SIZE (24).
#
# CMake's own unity build writes absolute include paths into its batch files, so a clone of the
# same commit in another folder never hits the compiler cache. The batches here include their
# sources by paths relative to the batch file, which lies at the same place in every clone, so
# with CCACHE_BASEDIR set above both clones the second build of a commit is mostly cache hits.
#
# A source that cannot share a batch (its internal names clash with another source's) sets
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt; a source with compile settings of its
# own compiles alone too. Targets that run AUTOMOC use CMake's
# own unity build, since the moc must see the sources themselves.
include_guard(GLOBAL)

# Most of a batch's compile time is what each batch repeats (the headers it parses, and the code
# of the inline functions and templates it uses, instrumented, which every batch compiles again):
# a batch of 24 sources costs little more than one of 12.
set(QX_UNITY_BATCH_SIZE 24 CACHE STRING "Sources per unity batch")

function(qx_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  set(size ${QX_UNITY_BATCH_SIZE})
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(outdir ${CMAKE_BINARY_DIR}/unity/${target})
  set(joinable "")
  set(kept "")
  foreach(s IN LISTS srcs)
    if(s MATCHES "^\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND kept ${s})
      continue()
    endif()
    # Source properties belong to the target's folder; a relative path is taken from there.
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
    # A source with compile settings of its own keeps its own object file.
    set(alone OFF)
    foreach(p SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
              INCLUDE_DIRECTORIES)
      get_source_file_property(v ${abs} TARGET_DIRECTORY ${target} ${p})
      if(v)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      list(APPEND kept ${s})
      continue()
    endif()
    list(APPEND joinable ${abs})
  endforeach()
  list(LENGTH joinable count)
  if(count LESS 2)
    return()
  endif()
  set(batch "")
  set(n 0)
  set(i 0)
  set(batches "")
  foreach(abs IN LISTS joinable)
    file(RELATIVE_PATH rel ${outdir} ${abs})
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR i "${i} + 1")
    if(i EQUAL size)
      file(CONFIGURE OUTPUT ${outdir}/unity_${n}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batches ${outdir}/unity_${n}.cpp)
      math(EXPR n "${n} + 1")
      set(batch "")
      set(i 0)
    endif()
  endforeach()
  if(NOT batch STREQUAL "")
    file(CONFIGURE OUTPUT ${outdir}/unity_${n}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND batches ${outdir}/unity_${n}.cpp)
  endif()
  # The batches take the joined sources' place; the compiler's dependency files still name them.
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# Applies qx_unity_target to every target defined in dir and the folders below it.
function(qx_unity_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    qx_unity_target(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    qx_unity_directory(${d})
  endforeach()
endfunction()
