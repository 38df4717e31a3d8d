# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS). CPack
# writes the members of a .deb's outer archive with modes by the umask:
# dpkg-deb unpacks the .deb and packs it again, and so every member has the
# same mode and owner whoever packs, and with SOURCE_DATE_EPOCH set, that
# time. For the static program (CPACK_SUMBRIX_LIBC_ARCHIVE set), which has
# the C library linked in, it adds on the way the source package and version
# of the one it was built with, as Debian's own static programs do
# (Built-Using), for which CPack has no variable; and the lintian override
# for that static link, which is of use only in a .deb, so `cmake --install`
# leaves it out.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    if(CPACK_SUMBRIX_LIBC_ARCHIVE)
        execute_process(COMMAND dpkg-query --search ${CPACK_SUMBRIX_LIBC_ARCHIVE} OUTPUT_VARIABLE owner
                        RESULT_VARIABLE status)
        # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
        if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^ ,]+): ")
            message(FATAL_ERROR "finish-deb.cmake: no package holds ${CPACK_SUMBRIX_LIBC_ARCHIVE}, the C library "
                                "the program links")
        endif()
        execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" ${CMAKE_MATCH_1}
                        OUTPUT_VARIABLE c_library COMMAND_ERROR_IS_FATAL ANY)
        # CPack ends the file in an empty line, which dpkg-deb reads as the
        # start of a second paragraph: the field goes at the end of the first.
        file(READ ${tree}/DEBIAN/control control)
        string(STRIP "${control}" control)
        file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: ${c_library}\n")
        # Each directory made here 0755, as Debian wants, whatever the umask.
        foreach(directory lintian lintian/overrides)
            file(MAKE_DIRECTORY ${tree}/usr/share/${directory})
            file(CHMOD ${tree}/usr/share/${directory} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endforeach()
        file(COPY_FILE ${CPACK_SUMBRIX_LINTIAN_OVERRIDES} ${tree}/usr/share/lintian/overrides/sumbrix)
        file(CHMOD ${tree}/usr/share/lintian/overrides/sumbrix PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
                                                                          WORLD_READ)
        file(MD5 ${tree}/usr/share/lintian/overrides/sumbrix override_md5)
        file(APPEND ${tree}/DEBIAN/md5sums "${override_md5}  usr/share/lintian/overrides/sumbrix\n")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
