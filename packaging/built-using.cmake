# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS). The
# program has the C library linked in, so the .deb names the source version
# of the one it was built with, as Debian's own static programs do
# (Built-Using). CPack has no variable for that field: dpkg-deb unpacks the
# .deb and packs it again with the field added. Packed by dpkg-deb, every
# member of the outer archive has the same mode and owner whoever packs, and
# with SOURCE_DATE_EPOCH set, that time.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    execute_process(COMMAND dpkg-query -W "-f=\${source:Version}" libc6-dev
                    OUTPUT_VARIABLE glibc_version RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR glibc_version STREQUAL "")
        message(FATAL_ERROR "built-using.cmake: dpkg-query finds no libc6-dev, the C library the program links")
    endif()
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    # CPack ends the file in an empty line, which dpkg-deb reads as the
    # start of a second paragraph: the field goes at the end of the first.
    file(READ ${tree}/DEBIAN/control control)
    string(STRIP "${control}" control)
    file(WRITE ${tree}/DEBIAN/control "${control}\nBuilt-Using: glibc (= ${glibc_version})\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
