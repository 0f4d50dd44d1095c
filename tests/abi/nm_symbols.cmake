# nm_symbols(<out-var> <types> <nm-arguments>...): the names the toolchain's
# nm (NM) lists whose symbol type letter matches the regular expression
# <types>, in nm's order.
function(nm_symbols out types)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed: ${NM} ${ARGN}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; archive member headers and undefined names
    # have no address.
    if(line MATCHES "^[0-9a-f]+ ${types} (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
