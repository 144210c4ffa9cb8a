# Configures the C consumer project (Consumer/) in a clean BINARY_DIR, builds
# its program alone and checks it the way the C example is checked.
# Run with cmake -D... -P: BINARY_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# C_LAUNCHER and CXX_LAUNCHER (may be empty), PYTHON, IMAGE.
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
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/Consumer" -B "${BINARY_DIR}" ${options}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the C consumer project does not configure")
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
