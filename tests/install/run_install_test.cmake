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
    include/tonemill/writer/IDPUHdr10CommandWriter.h include/tonemill/writer/hdrCoef.h
    include/tonemill/hdr10plus/OrvaneHdrDynamicInfo.h include/tonemill/curve/meta2lut.h
    include/tonemill/preset/Hdr10Lut.h include/tonemill/hook/hdr10pMetaInterface.h
    include/tonemill/base/export.h
    ${LIBDIR}/cmake/tonemill/tonemillConfig.cmake ${LIBDIR}/cmake/tonemill/tonemillConfigVersion.cmake
    ${LIBDIR}/cmake/tonemill/tonemillTargets.cmake
    ${LIBDIR}/pkgconfig/tonemill.pc ${LIBDIR}/pkgconfig/tonehook.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Only the public interface: no internal header of the library.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/tonemill ${prefix}/include/tonemill/*.h)
foreach(internal writer/DPUHdr10CommandWriter.h writer/HDRMatrixWriter.h base/log.h base/numeric.h)
  if(internal IN_LIST headers)
    message(FATAL_ERROR "internal header installed: ${internal}")
  endif()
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
  separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
  run(${CXX} -std=c++17 ${extra} ${CONSUMER_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR}
      -o ${WORK_DIR}/consumer-pc)
  run(${WORK_DIR}/consumer-pc)
  if(NOT LAST_OUTPUT MATCHES "consumer: block ok, hook ok")
    message(FATAL_ERROR "pkg-config consumer output:\n${LAST_OUTPUT}")
  endif()
else()
  message(STATUS "pkg-config not found: the pkg-config consumer is not built")
endif()

# The installed tool finds the installed library.
if(WITH_TOOL)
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
