# Install step of one package's documents: its manual pages compressed as
# Debian wants it (gzip -9n: no name or time stamp, so builds compare
# equal), and in /usr/share/doc/PACKAGE the changelog, also compressed,
# and the copyright file; in a package (prefix /usr), the reasons for the
# lintian tags it leaves. Expects CHAT_PACKAGE, CHAT_PAGES (the pages'
# sources), CHAT_CHANGELOG, CHAT_COPYRIGHT, CHAT_OVERRIDES and
# CHAT_STAGING_DIR.
set(staging "${CHAT_STAGING_DIR}/${CHAT_PACKAGE}")
file(MAKE_DIRECTORY "${staging}")
set(pairs "${CHAT_CHANGELOG}=changelog.gz")
set(installed_pages "")
foreach(page ${CHAT_PAGES})
  get_filename_component(page_name "${page}" NAME)
  list(APPEND pairs "${page}=${page_name}.gz")
  list(APPEND installed_pages "${staging}/${page_name}.gz")
endforeach()
foreach(pair ${pairs})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  execute_process(COMMAND gzip -9n -c "${source}"
    OUTPUT_FILE "${staging}/${target}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
endforeach()
set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man1" TYPE FILE
  ${mode} FILES ${installed_pages})
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/${CHAT_PACKAGE}"
  TYPE FILE ${mode}
  FILES "${staging}/changelog.gz" "${CHAT_COPYRIGHT}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides"
    TYPE FILE ${mode} RENAME "${CHAT_PACKAGE}" FILES "${CHAT_OVERRIDES}")
endif()
