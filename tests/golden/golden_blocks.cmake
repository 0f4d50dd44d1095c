# cmake -P script behind the golden_blocks_* tests and the
# tonemill_golden_digests target.
#   TOOL      the tonemill executable; EMULATOR what runs it ('|'-separated, may be empty)
#   INPUTS    synthetic inputs, '|'-separated, each "seed<N>-<curves>"
#   PRESET    the preset file of the runs with preset layers
#   DIGESTS   the digest file: "<sha256>  <name>" per line
#   WORK_DIR  scratch folder (removed when the check passes)
#   UPDATE    ON: write DIGESTS for INPUTS instead of checking them
cmake_minimum_required(VERSION 3.22)

# The panels, and the layers beside the HDR10+ layer: none (sRGB target), or
# a PQ and an HLG layer on the preset's tables (BT.709 gamma 2.2 full-range
# target, 0x09010000, which the example preset converts to).
set(panels 100 500 1000 10000)
set(preset_options --target 0x09010000 --layer bt2020-pq:4000 --layer bt2020-hlg --preset ${PRESET})

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" inputs "${INPUTS}")

function(run)
  execute_process(COMMAND ${emulator} ${TOOL} ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "tonemill ${command} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

# name -> digest, of everything INPUTS make.
set(names "")
foreach(input IN LISTS inputs)
  if(NOT input MATCHES "^seed([0-9]+)-(none|mixed|all)$")
    message(FATAL_ERROR "not an input name: ${input}")
  endif()
  set(folder ${WORK_DIR}/${input})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  run(synth --frames 5000 --records 5000 --curves ${CMAKE_MATCH_2} --seed ${CMAKE_MATCH_1}
      ${folder}/input.t35)
  file(SHA256 ${folder}/input.t35 digest_${input}.t35)
  list(APPEND names ${input}.t35)
  foreach(panel IN LISTS panels)
    foreach(layers hdr10plus preset)
      set(name ${input}-panel${panel}-${layers})
      set(options "")
      if(layers STREQUAL "preset")
        set(options ${preset_options})
      endif()
      # One report record keeps the run short; only the blocks are compared.
      run(simulate ${folder}/input.t35 --panel ${panel} ${options} --report-records 1 --no-progress
          --out ${folder}/${name})
      file(SHA256 ${folder}/${name}/blocks.bin digest_${name}.bin)
      list(APPEND names ${name}.bin)
    endforeach()
  endforeach()
endforeach()

if(UPDATE)
  set(lines "")
  foreach(name IN LISTS names)
    string(APPEND lines "${digest_${name}}  ${name}\n")
  endforeach()
  file(WRITE ${DIGESTS} "${lines}")
  file(REMOVE_RECURSE ${WORK_DIR})
  list(LENGTH names count)
  message(STATUS "wrote ${count} digests to ${DIGESTS}")
  return()
endif()

file(STRINGS ${DIGESTS} lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-f]+)  (.+)$")
    set(expected_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endif()
endforeach()
set(failures "")
foreach(name IN LISTS names)
  if(NOT DEFINED expected_${name})
    string(APPEND failures "  ${name}: no golden digest\n")
  elseif(NOT digest_${name} STREQUAL expected_${name})
    string(APPEND failures "  ${name}: ${digest_${name}}, expected ${expected_${name}}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "blocks differ from the golden digests (a changed *.t35 means tonemill synth "
    "writes other records, so the blocks cannot be compared; outputs kept in ${WORK_DIR}):\n${failures}")
endif()
foreach(input IN LISTS inputs)
  file(REMOVE_RECURSE ${WORK_DIR}/${input})
endforeach()
