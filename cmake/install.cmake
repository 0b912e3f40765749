# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts on a machine: the daemon and its account
# tools in sbin, the companion programs in bin (the configuration's tool
# paths look for them in /usr/bin), the command-line client and its bash
# and zsh completions when it is built, the manual pages, the default
# document directory and the commented default configuration as an example.
# The virtual writers of the simulation mode (qvl-vdrive, the stand-ins for
# the recording tools and QVLverify-dummy) go to bin as well, where the
# configuration's simulation paths look for them; a package ships them apart
# from the daemon. The configuration itself is not
# installed here: a package (debian/) ships it as a conffile, so that an
# install never overwrites what the administrator changed.
include(GNUInstallDirs)

install(TARGETS QVLserver RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# The account tools are the daemon's program under another name.
foreach(tool QVLuseradd QVLpasswd)
  install(CODE "file(CREATE_LINK QVLserver
    \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}/${tool}\" SYMBOLIC)")
endforeach()

install(TARGETS QVLverify QVLrootGate setScheduler RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qvl)
  install(TARGETS qvl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Its shell completions, where bash-completion and zsh look for them.
  install(FILES client/qvl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME qvl)
  install(FILES client/_qvl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()

set(QVL_SIMULATION_PROGRAMS
  qvl-vdrive cdrecord-dummy cdrdao-dummy growisofs-dummy dvd+rw-format-dummy
  dvd+rw-mediainfo-dummy qvl-mkisofs QVLverify-dummy)
install(TARGETS ${QVL_SIMULATION_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QVL_MAN_PAGES
  man/QVLserver.8 man/QVLuseradd.8 man/QVLrootGate.8 man/setScheduler.8
  man/QVLverify.1 man/QVLserver-config.5 man/qvl-vdrive.1)
if(EXISTS ${PROJECT_SOURCE_DIR}/client/qvl.1)
  list(APPEND QVL_MAN_PAGES client/qvl.1)
endif()
foreach(page ${QVL_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
# QVLpasswd is described on the page of QVLuseradd.
install(CODE "file(CREATE_LINK QVLuseradd.8
  \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_MANDIR}/man8/QVLpasswd.8\" SYMBOLIC)")

# The stand-ins are described on the page of qvl-vdrive.
foreach(program ${QVL_SIMULATION_PROGRAMS})
  if(NOT program STREQUAL "qvl-vdrive")
    install(CODE "file(CREATE_LINK qvl-vdrive.1
      \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_MANDIR}/man1/${program}.1\" SYMBOLIC)")
  endif()
endforeach()

# Read-only data: the daemon's document directory points here (httpDir).
if(EXISTS ${PROJECT_SOURCE_DIR}/http)
  install(DIRECTORY http/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qvlserver/http)
endif()
install(FILES conf/config conf/config-root DESTINATION ${CMAKE_INSTALL_DATADIR}/qvlserver/examples)
