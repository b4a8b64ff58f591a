# corvane_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [TIMEOUT <s>] [IN_TEMP_COPY])
# One Qt Test executable per area, registered with CTest. Tests labelled "unit" also run
# in the sanitizer build; heavy or end-to-end tests use the label "system".
# IN_TEMP_COPY runs a copy of the executable from a fresh temporary folder, for code that
# keeps its files beside the program (settings file, record store).
function(corvane_add_test name)
  cmake_parse_arguments(T "IN_TEMP_COPY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_IN_TEMP_COPY)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-in-temp-copy $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=default.debug=true")
endfunction()
