# quorvane_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [TIMEOUT <s>]
#                   [FUNCTIONS <test functions...>])
#
# One Qt Test executable registered with CTest. Every test runs on the offscreen
# platform with a private runtime folder, so no display is needed. With
# FUNCTIONS, each listed test function runs as a CTest test of its own
# (<name>:<function>), in a process of its own.
function(quorvane_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;FUNCTIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvane_flags Qt5::Test ${ARG_LIBS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt5::Widgets)
  endif()
  if(ARG_FUNCTIONS)
    set(tests "")
    foreach(fn ${ARG_FUNCTIONS})
      add_test(NAME ${name}:${fn} COMMAND ${name} ${fn})
      list(APPEND tests ${name}:${fn})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${tests} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime;${ARG_ENVIRONMENT}")
endfunction()

# quorvane_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
#
# One Google Benchmark program; never registered with CTest.
function(quorvane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvane_flags benchmark::benchmark ${ARG_LIBS})
endfunction()
