# SPDX-License-Identifier: GPL-2.0-or-later
# Helpers shared by the subsystem folders.

# qvl_library(NAME SOURCES... [DEPS libs...]): one static library per
# subsystem; includes start from src/.
function(qvl_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# qvl_test(NAME SOURCES... [DEPS libs...] [LABELS labels...]): a GoogleTest
# executable whose cases are registered with ctest one by one.
function(qvl_test name)
  if(NOT QVL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # A build for one label (the ThreadSanitizer run) makes and registers
  # only its tests; the others stay defined but are not built.
  if(QVL_ONLY_LABEL AND NOT QVL_ONLY_LABEL IN_LIST T_LABELS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${name} PRIVATE QVL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
  # Tests that run the programs of the build find them here.
  target_compile_definitions(${name} PRIVATE QVL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# qvl_program(NAME SOURCES... [DEPS libs...]): a program of the product
# (daemon, companion program, virtual writer tool). All of them land in
# <build>/bin, so that a build tree serves as BINDIR for the demo and tests.
function(qvl_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
