# The installed package as a user meets it, one CHECK per run:
#   install    cmake --install into PREFIX (emptied first)
#   cmake      configure, build and run examples/ with find_package(svd4096)
#   pkg-config compile and run examples/ with `pkg-config --cflags --libs svd4096`
#   headers    every installed header compiles alone and reaches no header
#              of the source tree that was not installed
#   names      public_names.cpp compiles with pkg-config's flags
# Variables: CHECK, BUILD_DIR, SOURCE_DIR, PREFIX, LIBDIR, WORK, CONFIG, CXX,
# CXX_FLAGS (CMAKE_CXX_FLAGS), CONFIG_FLAGS (those of the configuration),
# LINKER_FLAGS, PKG_CONFIG.
cmake_minimum_required(VERSION 3.25)

# Runs the command; a failure ends the check with its output.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${status}):\n${command}\n${output}")
  endif()
endfunction()

# The example prints the singular values of its matrix, 40 decimals each
# (checked against an independent 100-digit SVD), with error bounds far below them.
function(check_example_output program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OMP_NUM_THREADS=2 "LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}"
                          ${program}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${program} ended with ${status}:\n${output}${errors}")
  endif()
  set(expected
    "sigma_1 = 17.4125051668085945167599724442016971176612"
    "sigma_2 = 0.8751613501104356045849340956059706785888"
    "sigma_3 = 0.1968665211174302159846855580308661956310")
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  list(LENGTH lines count)
  if(NOT output MATCHES "\n$" OR NOT count EQUAL 3)
    message(FATAL_ERROR "${program} printed, instead of three lines:\n${output}")
  endif()
  foreach(line value IN ZIP_LISTS lines expected)
    if(NOT line MATCHES "^(.*)  \\|error\\| < 2\\^-([0-9]+)$"
       OR NOT CMAKE_MATCH_1 STREQUAL value OR CMAKE_MATCH_2 LESS 3000)
      message(FATAL_ERROR "${program} printed\n  ${line}\ninstead of\n  ${value}  |error| < 2^-NNNN (NNNN >= 3000)")
    endif()
  endforeach()
endfunction()

function(pkg_config_flags result)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
                          ${PKG_CONFIG} ${ARGN} svd4096
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} svd4096 failed:\n${errors}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${output}")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

function(check_install)
  file(REMOVE_RECURSE ${PREFIX})
  run_step("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
  foreach(file IN ITEMS bin/svd include/svd4096/svd4096.hpp ${LIBDIR}/pkgconfig/svd4096.pc
                        ${LIBDIR}/cmake/svd4096/svd4096Config.cmake ${LIBDIR}/cmake/svd4096/svd4096ConfigVersion.cmake)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "cmake --install left out ${file}")
    endif()
  endforeach()
  file(GLOB libraries ${PREFIX}/${LIBDIR}/libsvd4096.*)
  if(NOT libraries)
    message(FATAL_ERROR "cmake --install left out the library lib/libsvd4096")
  endif()
endfunction()

function(check_cmake_consumer)
  file(REMOVE_RECURSE ${WORK})
  run_step("Configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  # The package found must be the one just installed, not another on the machine.
  file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^svd4096_DIR:")
  string(REGEX REPLACE "^[^=]*=" "" found "${found}")
  file(REAL_PATH "${found}" found)
  file(REAL_PATH "${PREFIX}/${LIBDIR}/cmake/svd4096" installed)
  if(NOT found STREQUAL installed)
    message(FATAL_ERROR "find_package(svd4096) took ${found}, not ${installed}")
  endif()
  run_step("Building the example" ${CMAKE_COMMAND} --build ${WORK})
  check_example_output(${WORK}/singular_values)
endfunction()

function(check_pkg_config_consumer)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  pkg_config_flags(flags --cflags --libs)
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${CONFIG_FLAGS} ${LINKER_FLAGS}")
  run_step("Compiling the example with pkg-config's flags" ${CXX} -std=c++20 ${cxx_flags}
    ${SOURCE_DIR}/examples/singular_values.cpp -o ${WORK}/singular_values ${flags})
  check_example_output(${WORK}/singular_values)
endfunction()

# The names in the dependency file <file> (make syntax).
function(dependency_paths file result)
  file(READ ${file} text)
  string(REPLACE "\\\n" " " text "${text}")
  string(REGEX REPLACE "^[^:]*:" "" text "${text}")
  separate_arguments(paths UNIX_COMMAND "${text}")
  set(${result} ${paths} PARENT_SCOPE)
endfunction()

# Every header that an installed header names in quotes, found beside it.
function(check_quoted_includes installed headers)
  set(missing "")
  foreach(header IN LISTS headers)
    file(STRINGS ${installed}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(NOT EXISTS ${installed}/${included})
        string(APPEND missing "\n  svd4096/${header} includes \"${included}\"")
      endif()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Installed headers include headers that are not installed:${missing}")
  endif()
endfunction()

function(check_headers)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  pkg_config_flags(cflags --cflags)
  file(REAL_PATH ${PREFIX}/include/svd4096 installed)
  file(REAL_PATH ${SOURCE_DIR} source)
  file(REAL_PATH ${WORK} work)
  file(GLOB headers RELATIVE ${installed} ${installed}/*)
  check_quoted_includes(${installed} "${headers}")
  foreach(header IN LISTS headers)
    file(WRITE ${WORK}/${header}.cpp "#include <svd4096/${header}>\n")
    run_step("Listing the headers of svd4096/${header}" ${CXX} -std=c++20 ${cflags}
      -M -MF ${WORK}/${header}.d ${WORK}/${header}.cpp)
    dependency_paths(${WORK}/${header}.d paths)
    foreach(path IN LISTS paths)
      file(REAL_PATH ${path} path)
      cmake_path(IS_PREFIX installed "${path}" from_installation)
      cmake_path(IS_PREFIX work "${path}" from_work)
      cmake_path(IS_PREFIX source "${path}" from_source_tree)
      if(from_source_tree AND NOT from_installation AND NOT from_work)
        message(FATAL_ERROR "svd4096/${header} reaches ${path}, which is not installed")
      endif()
    endforeach()
    run_step("Compiling svd4096/${header} alone" ${CXX} -std=c++20 -Wall -Wextra -Werror ${cflags}
      -fsyntax-only ${WORK}/${header}.cpp)
  endforeach()
endfunction()

function(check_public_names)
  pkg_config_flags(cflags --cflags)
  run_step("Compiling the calls of the public names" ${CXX} -std=c++20 -Wall -Wextra -Werror ${cflags}
    -fsyntax-only ${CMAKE_CURRENT_LIST_DIR}/public_names.cpp)
endfunction()

if(CHECK STREQUAL "install")
  check_install()
elseif(CHECK STREQUAL "cmake")
  check_cmake_consumer()
elseif(CHECK STREQUAL "pkg-config")
  check_pkg_config_consumer()
elseif(CHECK STREQUAL "headers")
  check_headers()
elseif(CHECK STREQUAL "names")
  check_public_names()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
