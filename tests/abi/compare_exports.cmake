# Compares the defined dynamic symbols of LIBRARY (demangled) with EXPECTED.
include(${CMAKE_CURRENT_LIST_DIR}/nm_symbols.cmake)
# Any type: the linker's own version node would show here, and is not ours.
nm_symbols(actual "[A-Za-z]" -D --defined-only --demangle ${LIBRARY})
list(SORT actual)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n  " a "${actual}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "exports of ${LIBRARY} differ\nactual:\n  ${a}\nexpected:\n  ${e}")
endif()
