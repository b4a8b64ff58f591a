# The installed program folder: the three programs and the libraries they load side by side
# in <prefix>/lib/corvane, each program finding the libraries beside itself ($ORIGIN), as
# corvane-desk finds corvane-kit and corvane-kit finds corvane-agent in their own folder.
# Desktop entries for the client and the set-up tool go to <prefix>/share/applications.
# Everything is in the component "programs" but corvane-kit's polkit action, which lies outside
# the prefix and is the component "polkit" (scripts/demo installs the programs only).
set(CORVANE_PROGRAM_DIR lib/corvane)

# polkitd reads actions from its own folder only (Debian 12: /usr/share/polkit-1/actions), so
# the action goes there whatever the prefix; under /usr/local/share it would never be found.
if(NOT DEFINED CORVANE_POLKIT_ACTIONS_DIR)
  pkg_get_variable(polkit_actions_dir polkit-gobject-1 actionsdir)
  if(NOT polkit_actions_dir)
    set(polkit_actions_dir /usr/share/polkit-1/actions)
  endif()
endif()
set(CORVANE_POLKIT_ACTIONS_DIR "${polkit_actions_dir}" CACHE PATH
  "Folder polkit reads its actions from; corvane-kit's action org.corvane.kit is installed there")

foreach(program corvane-agent corvane-desk corvane-kit)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${program} RUNTIME DESTINATION ${CORVANE_PROGRAM_DIR} COMPONENT programs)
  endif()
endforeach()
install(TARGETS vantorel corvane_scm LIBRARY DESTINATION ${CORVANE_PROGRAM_DIR} COMPONENT programs)
# The entries' icon "nimbrel", as the set-up tool draws it for itself.
if(TARGET iconpainter)
  install(FILES ${CMAKE_BINARY_DIR}/corvane-kit/icons/nimbrel.png
          DESTINATION share/icons/hicolor/256x256/apps COMPONENT programs)
endif()

# The entries name the programs by their installed path, known only once the prefix is.
set(desktop_entries corvane-kit)
if(TARGET corvane-desk)
  list(APPEND desktop_entries corvane-desk)
endif()
foreach(entry ${desktop_entries})
  install(CODE "
    set(program_dir \"\${CMAKE_INSTALL_PREFIX}/${CORVANE_PROGRAM_DIR}\")
    set(entry_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${entry}.desktop\")
    message(STATUS \"Installing: \${entry_file}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${entry}.desktop.in\" \"\${entry_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry_file}\")
  " COMPONENT programs)
endforeach()

# The polkit action of corvane-kit: pkexec runs the installed tool itself (with the display),
# so the password prompt names it. exec.path names the tool where it is installed (the prefix,
# without DESTDIR); a staged install puts the action under DESTDIR too.
install(CODE "
  set(program_dir \"\${CMAKE_INSTALL_PREFIX}/${CORVANE_PROGRAM_DIR}\")
  set(policy_file \"\$ENV{DESTDIR}${CORVANE_POLKIT_ACTIONS_DIR}/org.corvane.kit.policy\")
  message(STATUS \"Installing: \${policy_file}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/org.corvane.kit.policy.in\" \"\${policy_file}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${policy_file}\")
" COMPONENT polkit)
