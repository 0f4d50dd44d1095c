# Writes to OUTPUT, one mangled name a line, the names a host could ask a
# library for: with KIND=exported the dynamic symbols the shared library
# FILES defines; with KIND=defined the strong global definitions of the
# object files FILES (a ;-list), the library's own names before the version
# script hides all but the exported ones.
include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)
if(KIND STREQUAL "exported")
  nm_symbols(names "[A-Za-z]" -D --defined-only ${FILES})
elseif(KIND STREQUAL "defined")
  # Code, data, read-only data, zero-filled data; weak definitions (inline
  # functions, template instances) may come from the C++ library as well.
  nm_symbols(names "[TDRBGS]" -g --defined-only ${FILES})
else()
  message(FATAL_ERROR "KIND must be exported or defined, not '${KIND}'")
endif()
if(NOT names)
  message(FATAL_ERROR "nm lists no ${KIND} names in ${FILES}")
endif()
list(REMOVE_DUPLICATES names)
list(JOIN names "\n" text)
file(WRITE ${OUTPUT} "${text}\n")
