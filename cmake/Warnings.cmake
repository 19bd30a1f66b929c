# Warnings are errors in our own code; third-party headers come in as system includes.
function(tessivane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
    -Werror
    # GCC 12's -O3 sees null dereferences inside libstdc++'s stream iterators that cannot
    # happen; the sanitizer build (-O1) keeps the check.
    $<$<CONFIG:Release>:-Wno-null-dereference>
    # GCC 12 with the thread sanitizer sees them in Qt's inline functions too.
    $<$<BOOL:${TESSIVANE_THREAD_SANITIZE}>:-Wno-null-dereference>)
endfunction()

# A test or benchmark executable: our warnings, the platform, GoogleTest.
function(tessivane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tessivane_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen" "TESSIVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "TESSIVANE_BUILD_DIR=${CMAKE_BINARY_DIR}"
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
          # melt loads every LADSPA plug-in at its start, and with the sanitizer runtime
          # preloaded it can hang there (swh-plugins' constructors in bindtextdomain); no test
          # uses them.
          "LADSPA_PATH=${CMAKE_BINARY_DIR}/no-ladspa-plugins" ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
