# corvane_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [TIMEOUT <s>] [IN_TEMP_COPY] [REAL_CLOCK <functions...>]
#                  [STOCK_HOSTS])
# One Qt Test executable per area, registered with CTest. Tests labelled "unit" also run
# in the sanitizer build; heavy or end-to-end tests use the label "system".
# IN_TEMP_COPY runs a copy of the executable from a fresh temporary folder, for code that
# keeps its files beside the program (settings file, record store).
# REAL_CLOCK names the test functions that hold what they see to bounds of real time (a
# schedule firing on time, a watchdog's bound, a reconnection's pause), which a loaded machine
# may stretch once; it adds the label "realclock". Under CI a test may pass on its second run
# only when every function that failed its first run is one of these (scripts/run-ctest), so a
# state check belongs in a function of its own, never in one named here.
# Qt Test's own function watchdog (QTEST_FUNCTION_TIMEOUT, 300 s by default) is set to the
# CTest time-out, so that a long function is cut by the bound it was given, not by another.
# STOCK_HOSTS runs it with Debian's stock /etc/hosts (localhost on ::1 too) in a mount namespace
# of its own (cmake/run-with-stock-hosts; needs root).

# A Qt Test run that skipped something without failing reads as "Skipped", not "Passed": a
# skipped function has not shown anything. The totals line is the test program's last word, so
# a run that also failed, crashed or timed out still reads as failed.
set(CORVANE_TEST_SKIPPED "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped")

# The environment every test program gets from its registration: Qt Test's function watchdog
# at the CTest time-out (in ms), and the functions that hold real-time bounds, for
# scripts/run-ctest (comma-separated: CTest's list separator is taken).
function(corvane_test_environment out timeout real_clock)
  math(EXPR watchdog_ms "${timeout} * 1000")
  set(environment "QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
  if(real_clock)
    string(REPLACE ";" "," functions "${real_clock}")
    list(APPEND environment "CORVANE_REAL_CLOCK_FUNCTIONS=${functions}")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()

function(corvane_add_test name)
  cmake_parse_arguments(T "IN_TEMP_COPY;STOCK_HOSTS" "TIMEOUT" "SOURCES;LIBS;LABELS;REAL_CLOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(command $<TARGET_FILE:${name}>)
  if(T_IN_TEMP_COPY)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/cmake/run-in-temp-copy)
  endif()
  if(T_STOCK_HOSTS)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/cmake/run-with-stock-hosts)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(T_REAL_CLOCK)
    list(APPEND T_LABELS realclock)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(CORVANE_TSAN)
    # The sanitizer slows the instrumented code and every process start several times over.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  corvane_test_environment(environment ${T_TIMEOUT} "${T_REAL_CLOCK}")
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "${CORVANE_TEST_SKIPPED}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=default.debug=true;${environment}")
endfunction()

# corvane_add_gui_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                      [TIMEOUT <s>] [OFFSCREEN] [REAL_CLOCK <functions...>])
# A widgets test of corvane-desk or corvane-kit whose main is CORVANE_GUI_TEST_MAIN
# (tests/fixtures/client). It is registered twice: <name> at device pixel ratio 1 and
# <name>_2x at 2. Each run starts an Xvfb display of its own (-dpi 96 or 192) with a tray
# host; OFFSCREEN runs on Qt's offscreen platform instead (QT_SCALE_FACTOR 2 for the 2x run),
# for tests that need no tray and no real X server. Labelled "gui" and, unless told
# otherwise, "system"; REAL_CLOCK as for corvane_add_test.
function(corvane_add_gui_test name)
  cmake_parse_arguments(T "OFFSCREEN" "TIMEOUT" "SOURCES;LIBS;LABELS;REAL_CLOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE corvane_clientfixtures Qt5::Test Qt5::Widgets ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS system)
  endif()
  if(T_REAL_CLOCK)
    list(APPEND T_LABELS realclock)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_OFFSCREEN)
    set(platform offscreen)
  else()
    set(platform xcb)
  endif()
  corvane_test_environment(environment ${T_TIMEOUT} "${T_REAL_CLOCK}")
  foreach(scale 1 2)
    set(test_name ${name})
    if(scale EQUAL 2)
      set(test_name ${name}_2x)
    endif()
    add_test(NAME ${test_name} COMMAND ${name})
    set_tests_properties(${test_name} PROPERTIES LABELS "gui;${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      SKIP_REGULAR_EXPRESSION "${CORVANE_TEST_SKIPPED}"
      ENVIRONMENT "QT_QPA_PLATFORM=${platform};CORVANE_TEST_SCALE=${scale};QT_LOGGING_RULES=default.debug=true;${environment}")
  endforeach()
endfunction()
