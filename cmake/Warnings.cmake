# Warning flags for the project's own targets (never applied to third-party code).
# TALLOX_WARNINGS_OFF (set by Sanitizers.cmake) turns single ones off again.
function(tallox_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough ${TALLOX_WARNINGS_OFF})
  if(TALLOX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
