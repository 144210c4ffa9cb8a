# Configures the C consumer project (Consumer/) in a clean BINARY_DIR, builds
# its program alone and checks it the way the C example is checked. Given
# SANITIZE, the sanitizers the library is built with, it only configures the
# project with them and checks that the program's link command passes them
# on: the library's code calls their runtimes, and building it once more with
# them would take several times longer.
# Run with cmake -D... -P: BINARY_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# C_LAUNCHER and CXX_LAUNCHER (may be empty), PYTHON, IMAGE, SANITIZE (may be
# empty).
file(REMOVE_RECURSE "${BINARY_DIR}")
# Only compiling and linking matter here: an unoptimised build takes little
# more than half the time.
set(options -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0)
if(C_LAUNCHER)
  list(APPEND options "-DCMAKE_C_COMPILER_LAUNCHER=${C_LAUNCHER}")
endif()
if(CXX_LAUNCHER)
  list(APPEND options "-DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER}")
endif()
if(SANITIZE)
  list(APPEND options "-DVORLUNE_SANITIZE=${SANITIZE}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/Consumer" -B "${BINARY_DIR}" ${options}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C consumer project does not configure")
endif()

if(SANITIZE)
  if(GENERATOR MATCHES "Makefiles")
    file(READ "${BINARY_DIR}/CMakeFiles/app.dir/link.txt" link)
  elseif(GENERATOR MATCHES "Ninja")
    file(STRINGS "${BINARY_DIR}/CMakeCache.txt" make_program REGEX "^CMAKE_MAKE_PROGRAM:")
    string(REGEX REPLACE "^[^=]*=" "" make_program "${make_program}")
    execute_process(COMMAND "${make_program}" -C "${BINARY_DIR}" -t commands app OUTPUT_VARIABLE commands)
    string(REGEX MATCH "[^\n]* -o app [^\n]*" link "${commands}")
  else()
    message(FATAL_ERROR "no way to read a link command made by ${GENERATOR}")
  endif()
  string(FIND "${link}" " -fsanitize=${SANITIZE} " found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the C program of the C consumer project links without -fsanitize=${SANITIZE}: ${link}")
  endif()
  message(STATUS "the C program links with -fsanitize=${SANITIZE}")
  return()
endif()

# As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, else one per core.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}")
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --config Debug --target app --parallel ${jobs}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C program of the C consumer project does not build")
endif()

execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/check_c_api_example.py"
                        "${BINARY_DIR}/app" "${IMAGE}" "${BINARY_DIR}/run"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C program of the C consumer project does not work")
endif()
