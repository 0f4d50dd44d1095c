# cmake -P script behind the install_package test.
cmake_minimum_required(VERSION 3.22)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file
    ${LIBDIR}/libtonemill.so ${LIBDIR}/libtonehook.so
    ${LIBDIR}/cmake/tonemill/tonemillConfig.cmake ${LIBDIR}/cmake/tonemill/tonemillConfigVersion.cmake
    ${LIBDIR}/cmake/tonemill/tonemillTargets.cmake
    ${LIBDIR}/pkgconfig/tonemill.pc ${LIBDIR}/pkgconfig/tonehook.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The headers are exactly the public ones, those of the source's
# include/tonemill (PUBLIC_INCLUDE_DIR is its include/), and nothing else
# goes to include/.
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
file(GLOB_RECURSE public RELATIVE ${PUBLIC_INCLUDE_DIR} ${PUBLIC_INCLUDE_DIR}/tonemill/*.h)
list(SORT installed)
list(SORT public)
if(NOT installed STREQUAL public)
  message(FATAL_ERROR "installed headers differ from ${PUBLIC_INCLUDE_DIR}/tonemill\ninstalled: ${installed}\npublic: ${public}")
endif()

# Each header compiles alone (and twice) with only the installed headers to
# see, in the consumer's language version.
separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
foreach(header IN LISTS installed)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${WORK_DIR}/alone/${name}.cpp)
  file(WRITE ${source} "#include <${header}>\n#include <${header}>\n")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${extra} -fsyntax-only -I${prefix}/include ${source})
endforeach()

# A host project against the CMake package.
set(cmake_flags "")
if(CONSUMER_FLAGS)
  set(cmake_flags "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
endif()
if(TOOLCHAIN)
  list(APPEND cmake_flags -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} ${cmake_flags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer)
if(NOT LAST_OUTPUT MATCHES "consumer: block ok, hook ok")
  message(FATAL_ERROR "consumer output:\n${LAST_OUTPUT}")
endif()

# The same host against the pkg-config files.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs tonemill tonehook)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -std=c++17 ${extra} ${CONSUMER_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR}
      -o ${WORK_DIR}/consumer-pc)
  run(${WORK_DIR}/consumer-pc)
  if(NOT LAST_OUTPUT MATCHES "consumer: block ok, hook ok")
    message(FATAL_ERROR "pkg-config consumer output:\n${LAST_OUTPUT}")
  endif()
else()
  message(STATUS "pkg-config not found: the pkg-config consumer is not built")
endif()

# The installed tool finds the installed library; tonemill-batch sits beside
# it, where it looks for the tool.
if(WITH_TOOL)
  if(NOT EXISTS ${prefix}/bin/tonemill-batch)
    message(FATAL_ERROR "not installed: bin/tonemill-batch")
  endif()
  run(${prefix}/bin/tonemill simulate ${EXAMPLE} --out ${WORK_DIR}/simulated)
  if(NOT EXISTS ${WORK_DIR}/simulated/report.html)
    message(FATAL_ERROR "the installed tool wrote no report")
  endif()
  # The target's own loader lists what it resolves (host ldd cannot read a
  # cross-built program; this works natively and under qemu alike).
  run(${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 ${prefix}/bin/tonemill)
  if(NOT LAST_OUTPUT MATCHES "libtonemill.so => ${prefix}/")
    message(FATAL_ERROR "the installed tool does not use the installed library:\n${LAST_OUTPUT}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
