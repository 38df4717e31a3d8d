# What is installed and how `cpack` packs it: a .deb on Linux, a .zip for
# Windows. Included from the top-level CMakeLists.txt, so relative paths here
# start at the top of the tree, as do CMAKE_CURRENT_SOURCE_DIR and
# CMAKE_CURRENT_BINARY_DIR.
set(CPACK_PACKAGE_NAME sumbrix)
set(CPACK_PACKAGE_VENDOR "The Sumbrix developers")
set(CPACK_PACKAGE_CONTACT "The Sumbrix developers <sumbrix@example.org>")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # A Windows program is handed over as a folder to unpack anywhere, with
    # the page for its user.
    install(TARGETS sumbrix RUNTIME DESTINATION .)
    install(FILES LICENSE DESTINATION .)
    install(FILES packaging/README-windows.md DESTINATION . RENAME README.md)
    set(SUMBRIX_PACKAGE_GENERATOR ZIP)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_SYSTEM_NAME win32)
    endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    install(TARGETS sumbrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Man page and changelog are gzipped as Debian keeps them: best
    # compression, no name or time stored, so the same text gives the same
    # bytes. man reads either form.
    function(sumbrix_gzip target input output)
        add_custom_command(OUTPUT ${output} COMMAND gzip -9 -n -c ${input} > ${output} DEPENDS ${input})
        add_custom_target(${target} ALL DEPENDS ${output})
    endfunction()
    # The man page's header shows the project's version and the month of the
    # newest changelog entry, the release it describes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
    include(packaging/release-date.cmake)
    configure_file(man/sumbrix.1.in sumbrix.1 @ONLY)
    sumbrix_gzip(man_page ${CMAKE_CURRENT_BINARY_DIR}/sumbrix.1 sumbrix.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sumbrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # What Debian asks of a package beside the program: the license in the
    # machine-readable copyright format, made from LICENSE so that its text
    # is kept once; the changelog. The lintian tag we accept, and why, is of
    # use only in the .deb, which finish-deb.cmake puts it in.
    file(READ LICENSE SUMBRIX_LICENSE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
    if(NOT SUMBRIX_LICENSE MATCHES "Copyright \\(c\\) ([^\n]*)\n(.*)")
        message(FATAL_ERROR "LICENSE has no line \"Copyright (c) HOLDER\"")
    endif()
    set(SUMBRIX_COPYRIGHT_HOLDER ${CMAKE_MATCH_1})
    # The text after that line as a field's continuation lines: each indented
    # by a space, an empty one written as " .".
    string(STRIP "${CMAKE_MATCH_2}" SUMBRIX_LICENSE_TEXT)
    string(REPLACE "\n\n" "\n.\n" SUMBRIX_LICENSE_TEXT "${SUMBRIX_LICENSE_TEXT}")
    string(REPLACE "\n" "\n " SUMBRIX_LICENSE_TEXT " ${SUMBRIX_LICENSE_TEXT}")
    configure_file(packaging/copyright.in copyright @ONLY)
    set(SUMBRIX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sumbrix)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${SUMBRIX_DOC_DIR})
    sumbrix_gzip(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog changelog.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${SUMBRIX_DOC_DIR})

    set(SUMBRIX_PACKAGE_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    # Follows the summary line, which is the project's description.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sumbrix reads one file once from start to end and prints its MD5 digest
(RFC 1321) after a banner, in the line that md5sum -c checks: 32 lowercase
hexadecimal characters, two spaces and the file name as given, with a
backslash, line feed or carriage return in it escaped as md5sum does. A
file that changes while it is read is reported as an error instead of given
a digest of no version of its content, except in the cases its manual page
lists as not seen.")
    # Directories as Debian wants them, whatever the umask of whoever packs.
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/directory-modes.cmake)
    # For the target's CPU: a cross toolchain file names it as Debian does;
    # else CPack asks dpkg for this machine's.
    if(SUMBRIX_DEBIAN_ARCHITECTURE)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SUMBRIX_DEBIAN_ARCHITECTURE})
    endif()
    # The project's own .deb, once packed, gets the same modes in its outer
    # archive whoever packs (packaging/finish-deb.cmake). The static
    # program's gets Built-Using too, the C library linked in, the package
    # that holds the libc.a this compiler links (a cross C library has a
    # source package of its own); and the lintian override for a static
    # position-independent program. The program linked to the C library
    # alone (cmake/hardening.cmake) depends on the libc6 it needs instead,
    # found in the program once it is built. The one linked dynamically with
    # SUMBRIX_STATIC off is a distribution's to package.
    if(SUMBRIX_STATIC)
        set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/finish-deb.cmake)
        if(SUMBRIX_LINK STREQUAL "c-library")
            set(CPACK_SUMBRIX_READELF ${CMAKE_READELF})
            set(CPACK_SUMBRIX_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/sumbrix)
            set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/c-library-depends.cmake)
        else()
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
                            OUTPUT_VARIABLE SUMBRIX_LIBC_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
            file(REAL_PATH "${SUMBRIX_LIBC_ARCHIVE}" CPACK_SUMBRIX_LIBC_ARCHIVE)
            set(CPACK_SUMBRIX_LINTIAN_OVERRIDES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides)
        endif()
    endif()
endif()
# Either package holds the program stripped; the build tree keeps the one
# with symbols, for debugging.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ${SUMBRIX_PACKAGE_GENERATOR})
include(CPack)
