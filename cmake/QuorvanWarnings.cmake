# Warnings for the project's own targets only; third-party headers come in as SYSTEM.
function(quorvan_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
endfunction()
