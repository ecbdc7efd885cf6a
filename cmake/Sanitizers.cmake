# Sanitizers for the whole build, chosen by TALLOX_SANITIZE:
#   OFF            none
#   ON or address  AddressSanitizer and UndefinedBehaviorSanitizer
#   thread         ThreadSanitizer (it cannot be combined with AddressSanitizer),
#                  at -O1, as its authors advise for a bearable slow-down
string(TOLOWER "${TALLOX_SANITIZE}" tallox_sanitize)
if(tallox_sanitize STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
  # -Wnull-dereference works only in optimised code, where it reports paths in
  # nlohmann-json's inlined code that cannot happen; the other builds of CI
  # (-O0) never ran it
  set(TALLOX_WARNINGS_OFF -Wno-null-dereference)
elseif(tallox_sanitize MATCHES "^(on|yes|true|1|address)$")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT tallox_sanitize MATCHES "^(off|no|false|0|)$")
  message(FATAL_ERROR "TALLOX_SANITIZE=${TALLOX_SANITIZE}: use OFF, ON, address or thread")
endif()
