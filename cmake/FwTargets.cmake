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

# fw_test_binary(NAME [DEPS target...] [TIMEOUT seconds] [LABELS label...] [GL_TESTS test...] [X_SERVER_LOCK regex])
# Builds fw_NAME_tests from every .cpp in the calling folder and registers each test with CTest, labelled NAME and
# LABELS. The label gl marks what needs a GL context or a window, which the null backend refuses, so `ctest -LE gl`
# runs the rest without a display: LABELS gl for a binary with such tests, or GL_TESTS naming them (Suite.Case) in
# a binary whose other tests need neither (ctest passes over a name that no longer exists, so rename them together).
# The tests whose names match X_SERVER_LOCK share one CTest resource lock.
function(fw_test_binary name)
  cmake_parse_arguments(A "" "TIMEOUT;X_SERVER_LOCK" "DEPS;LABELS;GL_TESTS" ${ARGN})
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
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS ${name}
               ENVIRONMENT "FW_NO_DIALOGS=1")
  if(A_LABELS OR A_GL_TESTS OR A_X_SERVER_LOCK)
    # The discovery passes a property's value on as words, so a list of labels would lose all but its first. The
    # further labels are set by a file that ctest reads after the discovered tests (gtest_discover_tests has just
    # added their file to the folder's list), over the list of their names that the discovery leaves.
    set(labels ${name} ${A_LABELS})
    set(content "if(fw_${name}_tests_TESTS)\n")
    if(A_LABELS)
      string(APPEND content "  set_tests_properties(\${fw_${name}_tests_TESTS} PROPERTIES LABELS \"${labels}\")\n")
    endif()
    if(A_GL_TESTS)
      list(JOIN A_GL_TESTS " " gl_tests)
      string(APPEND content "  set_tests_properties(${gl_tests} PROPERTIES LABELS \"${labels};gl\")\n")
    endif()
    if(A_X_SERVER_LOCK)
      # Tests that take the keyboard focus, the pointer or the clipboard of the run's one X server, or cover its
      # screen, run one at a time, whichever binary they are in.
      string(APPEND content "  foreach(t IN LISTS fw_${name}_tests_TESTS)\n"
                            "    if(t MATCHES \"${A_X_SERVER_LOCK}\")\n"
                            "      set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK x_server_input)\n"
                            "    endif()\n"
                            "  endforeach()\n")
    endif()
    string(APPEND content "endif()\n")
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/fw_${name}_tests_labels.cmake)
    file(CONFIGURE OUTPUT ${labels_file} CONTENT "${content}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()
