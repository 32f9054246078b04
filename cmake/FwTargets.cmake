# cmake/FwTargets.cmake: helpers that make one library per source folder and one test binary per test folder.

# fw_library(NAME [SOURCES_FROM dir...] [EXCLUDE file...] [DEPS target...])
# Builds the static library fw_NAME from every .cpp directly in the calling folder,
# plus those of the extra folders, so that adding a file needs no edit here.
function(fw_library name)
  cmake_parse_arguments(A "" "" "SOURCES_FROM;EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS A_SOURCES_FROM)
    file(GLOB more CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # A folder whose first file is still to come.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fw_${name}_empty.cpp "")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/fw_${name}_empty.cpp)
  endif()
  add_library(fw_${name} STATIC ${srcs})
  target_include_directories(fw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fw_${name} PUBLIC ${A_DEPS})
endfunction()

# fw_folder_library(FOLDER OUT): the library that the sources of src/FOLDER are built into.
function(fw_folder_library folder out)
  if(folder STREQUAL "image" OR folder STREQUAL "cuda")
    set(${out} fw_gpu PARENT_SCOPE)
  else()
    set(${out} fw_${folder} PARENT_SCOPE)
  endif()
endfunction()

# fw_test_binary(NAME [DEPS target...] [XVFB])
# Builds fw_NAME_tests from every .cpp in the calling folder and registers each test with CTest.
function(fw_test_binary name)
  cmake_parse_arguments(A "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(fw_${name}_tests ${srcs})
  target_include_directories(fw_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(fw_${name}_tests PRIVATE ${A_DEPS} GTest::gtest GTest::gmock fw_test_main)
  gtest_discover_tests(fw_${name}_tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${name};${A_LABELS}"
               ENVIRONMENT "FW_NO_DIALOGS=1")
endfunction()
