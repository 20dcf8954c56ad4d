# Warnings as errors on our own targets only; third-party headers come in as system includes.
function(corvane_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CORVANE_ASAN OR CORVANE_TSAN)
    # The sanitizers' instrumentation makes GCC 12 see uninitialized reads in libstdc++ (std::regex,
    # std::function) that are not there.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
