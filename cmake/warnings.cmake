# Warnings as errors on our own targets only; third-party headers come in as system includes.
function(corvane_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CORVANE_ASAN OR CORVANE_TSAN)
    # The sanitizers' instrumentation makes GCC 12 see uninitialized reads in libstdc++ (std::regex,
    # std::function) that are not there.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND CMAKE_BUILD_TYPE STREQUAL "Release")
    # At -O3, GCC 12 takes `"literal" + std::string` for an overlapping memcpy inside libstdc++
    # (GCC bug 105651, fixed in 13), so that warning is off for such builds.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
