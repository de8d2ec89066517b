# quorvane_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [TIMEOUT <s>]
#                   [COST <n>] [FUNCTIONS <test functions...>]
#                   [OWN_SERVER [<test functions...>]])
#
# One Qt Test executable registered with CTest. Every test runs on the offscreen
# platform with a private runtime folder, so no display is needed. With
# FUNCTIONS, each listed test function runs as a CTest test of its own
# (<name>:<function>), in a process of its own. OWN_SERVER gives the test, or
# each of the listed functions, a PostgreSQL server of its own
# (scripts/test-pg run): for tests that stop the server or its processes,
# which then need not run alone. COST (about the test's seconds) lets CTest
# start the longest tests first, also in a fresh build folder that has no
# times of earlier runs yet.
function(quorvane_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT;COST" "SOURCES;LIBS;ENVIRONMENT;FUNCTIONS;OWN_SERVER"
    ${ARGN})
  set(own_server_all FALSE)
  if("OWN_SERVER" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(own_server_all TRUE)
  endif()
  set(own_server_command "${PROJECT_SOURCE_DIR}/scripts/test-pg" run)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvane_flags Qt5::Test ${ARG_LIBS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt5::Widgets)
  endif()
  if(ARG_FUNCTIONS)
    set(tests "")
    foreach(fn ${ARG_FUNCTIONS})
      if(own_server_all OR fn IN_LIST ARG_OWN_SERVER)
        add_test(NAME ${name}:${fn} COMMAND ${own_server_command} $<TARGET_FILE:${name}> ${fn})
      else()
        add_test(NAME ${name}:${fn} COMMAND ${name} ${fn})
      endif()
      list(APPEND tests ${name}:${fn})
    endforeach()
  else()
    if(own_server_all)
      add_test(NAME ${name} COMMAND ${own_server_command} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set(tests ${name})
  endif()
  if(ARG_COST)
    set_tests_properties(${tests} PROPERTIES COST ${ARG_COST})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${tests} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime;${ARG_ENVIRONMENT}")
  if(QUORVANE_SANITIZE)
    get_property(deferred DIRECTORY PROPERTY QUORVANE_SANITIZER_ENVIRONMENT_DEFERRED)
    if(NOT deferred)
      set_property(DIRECTORY PROPERTY QUORVANE_SANITIZER_ENVIRONMENT_DEFERRED TRUE)
      cmake_language(DEFER CALL quorvane_add_sanitizer_environment)
    endif()
  endif()
endfunction()

# quorvane_path_definitions(<target> <NAME> <path> [<NAME> <path>...])
#
# Gives <target> each absolute <path> (generator expressions allowed) as the
# string definition NAME, written relative to the folder of <target>'s
# executable; the code resolves it with builtPath() (tests/support/builtpath.h).
# No object file then holds the absolute folder of one clone, so a clone in
# another folder compiles the same objects and the compiler cache serves them.
function(quorvane_path_definitions target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name path)
    target_compile_definitions(${target} PRIVATE
      "${name}=\"$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>\"")
  endwhile()
endfunction()

# quorvane_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
#
# One Google Benchmark program; never registered with CTest.
function(quorvane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvane_flags benchmark::benchmark ${ARG_LIBS})
endfunction()

# quorvane_add_sanitizer_environment()
#
# Gives every test of the current directory the sanitizer run's options: stop
# at the first report of either sanitizer, print UBSan's stack, keep leak
# detection on, and read the suppressions of tests/sanitizers/. They come first
# in each test's environment, so that a test's own setting of a variable wins.
# Time-outs are doubled, and Qt Test's limit per test function is left to them. quorvane_add_test defers this call to the end of its
# directory, so that every test registered there, with add_test too, gets the
# options without further ado.
function(quorvane_add_sanitizer_environment)
  set(supp "${PROJECT_SOURCE_DIR}/tests/sanitizers")
  set(sanitizer_env
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=${supp}/asan.supp"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${supp}/ubsan.supp"
    "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
    # Qt Test's own limit per test function (five minutes), raised to what
    # CTest allows the whole test.
    "QTEST_FUNCTION_TIMEOUT=3600000")
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(env TEST ${test} PROPERTY ENVIRONMENT)
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${sanitizer_env} ${env})
    # Instrumented code runs about twice as slow.
    get_property(timeout TEST ${test} PROPERTY TIMEOUT)
    if(timeout)
      math(EXPR timeout "${timeout} * 2")
      set_property(TEST ${test} PROPERTY TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()
