# Independent implementations that tests and benchmarks check against
# (libebur128, libsoxr): installed with what the tests need, not with what
# building needs. Where one is missing, the program that links it is left
# out of the build, so that building the library and the tool never depends
# on it; a test program left out is replaced by a test that fails and names
# the package, so that no test passes by being skipped.
function(tonebits_link_reference target header library)
  cmake_parse_arguments(PARSE_ARGV 3 ref "TEST" "" "")
  if(NOT TARGET ${target})
    return()
  endif()
  find_path(${library}_REFERENCE_INCLUDE_DIR ${header})
  find_library(${library}_REFERENCE_LIBRARY ${library})
  if(${library}_REFERENCE_INCLUDE_DIR AND ${library}_REFERENCE_LIBRARY)
    target_include_directories(${target} PRIVATE ${${library}_REFERENCE_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${${library}_REFERENCE_LIBRARY})
    return()
  endif()
  set(why "lib${library} (Debian lib${library}-dev) is not installed: scripts/install-deps installs it")
  message(STATUS "Tonebits: ${target} is not built: ${why}")
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(ref_TEST)
    add_test(NAME ${target}_needs_${library}
             COMMAND sh -c "echo '${target} was not built: ${why}' >&2; exit 1")
  endif()
endfunction()
