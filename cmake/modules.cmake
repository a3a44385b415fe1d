# quellora_module(NAME <name> [DEPS <targets>...])
# Builds every .cpp directly in the calling folder into the static library q_<name>, so a
# folder builds and tests on its own; headers are included as "<folder>/<file>.h" from src/.
# Libraries may name each other in either direction: CMake repeats static archives as needed.
function(quellora_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${M_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(q_${M_NAME} STATIC ${sources})
    target_include_directories(q_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(q_${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(q_${M_NAME} INTERFACE)
    target_include_directories(q_${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(q_${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# quellora_unit_tests(NAME <name> DEPS <targets>...)
# One GoogleTest executable from every .cpp in the calling folder.
function(quellora_unit_tests)
  cmake_parse_arguments(T "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${T_NAME} ${sources})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Labelled by their folder under tests/ ("unit" or "integration") so a run can pick them.
  get_filename_component(kind ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(kind ${kind} NAME)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${kind} ENVIRONMENT "QUELLORA_BUILD_DIR=${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY QUELLORA_TEST_PROGRAMS ${T_NAME})
endfunction()

# Adds every direct sub-folder of the calling folder that has a CMakeLists.txt.
function(quellora_add_subfolders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
