# corvane_icon_resource(<target> <name> <subdir> <comment> <id>...)
# Draws the icons with iconpainter into <binary dir>/<subdir> at build time and compiles the
# ones named, uncompressed, into <target> as the resource <name> under ":icons/" (<id>.png).
# The program registers it with qInitResources_<name> or Q_INIT_RESOURCE(<name>).
function(corvane_icon_resource target name subdir comment)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${subdir})
  set(files "")
  set(entries "")
  foreach(id ${ARGN})
    list(APPEND files ${dir}/${id}.png)
    string(APPEND entries "    <file alias=\"${id}.png\">${subdir}/${id}.png</file>\n")
  endforeach()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp)
  # Written through configure_file so that an unchanged list does not rebuild the resource.
  file(WRITE ${qrc}.in "<RCC>\n  <qresource prefix=\"/icons\">\n${entries}  </qresource>\n</RCC>\n")
  configure_file(${qrc}.in ${qrc} COPYONLY)

  add_custom_command(OUTPUT ${files}
    COMMAND iconpainter ${dir}
    DEPENDS iconpainter
    COMMENT "Drawing ${comment}" VERBATIM)
  get_target_property(rcc_program Qt5::rcc IMPORTED_LOCATION)
  add_custom_command(OUTPUT ${source}
    COMMAND ${rcc_program} -name ${name} -no-compress ${qrc} -o ${source}
    DEPENDS ${files} ${qrc}
    COMMENT "Compiling ${comment}" VERBATIM)
  set_source_files_properties(${source} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${source})
endfunction()
