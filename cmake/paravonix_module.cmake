# A module is include/ + src/ (a static library) + tests/ (one GoogleTest binary).
# Sources are globbed so that adding a file needs no edit here.
function(paravonix_module name)
  cmake_parse_arguments(M "" "" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY PARAVONIX_MODULES ${name})
  if(PARAVONIX_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${name}-tests ${tsrcs})
      set_target_properties(${name}-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_compile_definitions(${name}-tests PRIVATE
        PARAVONIX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        PARAVONIX_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
        PARAVONIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
      target_link_libraries(${name}-tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}-tests PROPERTIES LABELS ${name} DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()
