# Start-up: the HTTP library (libcurl and the dozens of libraries it pulls in) is loaded on the
# first request by its soname (platform/net/curl_lib_posix.cpp), so the program takes only its
# headers; Windows and the portable build link it in. dpkg-shlibdeps cannot see a library loaded at run time, so the
# Debian package names it. The program itself is linked to load no library it does not use and
# to resolve its symbols through the GNU hash table.
if(WIN32 OR VEXACTL_PORTABLE)
  target_link_libraries(vexactl_core PRIVATE CURL::libcurl)
else()
  target_include_directories(vexactl_core SYSTEM PRIVATE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vexactl_core PRIVATE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(vexactl_core PRIVATE ${CMAKE_DL_LIBS})
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
  target_link_options(vexactl PRIVATE -Wl,--as-needed -Wl,-O1 -Wl,--hash-style=gnu)
endif()
