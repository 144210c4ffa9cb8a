# Where the python install component puts the module when
# VORLUNE_PYTHON_INSTALL_DIR is given on the command line without a type, as
# people give it: a relative folder below the prefix `cmake --install
# --prefix` names, an absolute one as it is.
# Configures the project afresh in BINARY_DIR (only configures: the module the
# tested build made is copied in where that build would put its own), from a
# folder with nothing else in it, and installs into BINARY_DIR.
# Run with cmake -D... -P: SOURCE_DIR, BINARY_DIR, GENERATOR, C_COMPILER,
# CXX_COMPILER, PYTHON, MODULE (the built module file).
file(REMOVE_RECURSE "${BINARY_DIR}")
set(work "${BINARY_DIR}/work")
file(MAKE_DIRECTORY "${work}")
get_filename_component(module_name "${MODULE}" NAME)

# Configures with `dir` as VORLUNE_PYTHON_INSTALL_DIR, installs the python
# component with `prefix` and fails unless the module lands at `expected`.
function(check_install dir prefix expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}/build" -G "${GENERATOR}"
                          "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                          "-DVORLUNE_PYTHON=${PYTHON}" -DVORLUNE_BUILD_TESTS=OFF -DVORLUNE_BUILD_BENCHMARKS=OFF
                          "-DVORLUNE_PYTHON_INSTALL_DIR=${dir}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the project does not configure")
  endif()
  file(COPY "${MODULE}" DESTINATION "${BINARY_DIR}/build/Python")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}/build" --component python --prefix "${prefix}"
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the python component does not install with VORLUNE_PYTHON_INSTALL_DIR=${dir}")
  endif()
  if(NOT EXISTS "${expected}/${module_name}")
    file(GLOB_RECURSE found LIST_DIRECTORIES false "${BINARY_DIR}/${module_name}" "${BINARY_DIR}/*/${module_name}")
    list(FILTER found EXCLUDE REGEX "^${BINARY_DIR}/build/")
    message(FATAL_ERROR "VORLUNE_PYTHON_INSTALL_DIR=${dir} with --prefix ${prefix}: the module is not in ${expected} "
                        "but in: ${found}")
  endif()
  message(STATUS "VORLUNE_PYTHON_INSTALL_DIR=${dir}: ${expected}/${module_name}")
endfunction()

check_install(lib/python-modules "${BINARY_DIR}/prefix" "${BINARY_DIR}/prefix/lib/python-modules")
check_install("${BINARY_DIR}/elsewhere" "${BINARY_DIR}/prefix2" "${BINARY_DIR}/elsewhere")
