# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE), for the program
# linked dynamically to the C library alone: the .deb depends on libc6 of the
# oldest version that has every symbol the program takes from it. Each of
# those is versioned GLIBC_X.Y by the release that brought it in, so the
# highest such version among the program's dynamic symbols is that minimum.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
execute_process(COMMAND ${CPACK_SUMBRIX_READELF} --dyn-syms --wide ${CPACK_SUMBRIX_PROGRAM}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
# "     3: 00000000     0 FUNC    GLOBAL DEFAULT  UND __libc_start_main@GLIBC_2.34 (3)"
string(REGEX MATCHALL "@GLIBC_[0-9]+\\.[0-9.]+" versions "${symbols}")
if(NOT versions)
    message(FATAL_ERROR "c-library-depends.cmake: ${CPACK_SUMBRIX_PROGRAM} takes no GLIBC_ symbol")
endif()
set(newest 0)
foreach(version IN LISTS versions)
    string(REPLACE "@GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
        set(newest ${version})
    endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
