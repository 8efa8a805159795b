# Install step: writes the server's systemd unit with the paths of this
# installation and installs it with its settings file. Packages (prefix
# /usr) put both where the system's own are.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir /lib/systemd/system)
  set(settings_dir /etc/default)
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  set(settings_dir "${CMAKE_INSTALL_PREFIX}/etc/default")
endif()
set(CHAT_SERVER_BINARY "${CMAKE_INSTALL_PREFIX}/bin/chat-server")
set(CHAT_SERVER_DEFAULTS "${settings_dir}/chat-server")
configure_file("${CHAT_PACKAGING_DIR}/chat-server.service.in"
  "${CHAT_STAGING_DIR}/chat-server.service" @ONLY)
set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE ${mode}
  FILES "${CHAT_STAGING_DIR}/chat-server.service")
file(INSTALL DESTINATION "${settings_dir}" TYPE FILE RENAME chat-server
  ${mode} FILES "${CHAT_PACKAGING_DIR}/chat-server.default")
