# The library's share of the Debian packages, included by the top
# CMakeLists.txt just before CPack: one package per install component. The
# programs, their documents and the shared library libmorlaxen.so.1 (the
# component `programs`) make the package morlaxen; the header, the link to
# the shared library, the static library and the pkg-config file (the
# component `development`) make morlaxen-dev, which depends on it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME morlaxen)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME morlaxen-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "morlaxen (= ${PROJECT_VERSION})")
# Each package's description begins with its own synopsis. CPack would put
# the one summary of the project before both, so the summary is given to the
# programs' package alone and then left unset.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}\n"
    "The package also holds libmorlaxen, the library that lets a program\n"
    "list, apply, check and make patch files itself.")
string(JOIN "" CPACK_DEBIAN_PROGRAMS_DESCRIPTION ${CPACK_DEBIAN_PROGRAMS_DESCRIPTION})
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library for Morlaxen patch files (development files)\n"
    "libmorlaxen lets a program list, apply, check and make Morlaxen patch\n"
    "files in memory or on file descriptors, with the same bytes as the\n"
    "programs. This package holds the C header, the static library, the link\n"
    "to the shared library and the pkg-config file.")
string(JOIN "" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION ${CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION})
# The shared library gets its shlibs file and the ldconfig trigger (CPack's
# own ldconfig calls in postinst and postrm stay; lintian only warns of them).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
configure_file(${CMAKE_SOURCE_DIR}/packaging/ldconfig-triggers ${CMAKE_BINARY_DIR}/deb/triggers
               COPYONLY)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/triggers)

# The documents Debian asks of every package.
install(FILES ${CMAKE_BINARY_DIR}/docs/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morlaxen-dev COMPONENT development)
