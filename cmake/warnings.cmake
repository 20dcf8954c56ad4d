# Warnings as errors on our own targets only; third-party headers come in as system includes.
function(corvane_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
