# POSIX's dialect alone, for the posix-portable test configuration: the
# program's code compiled with _POSIX_C_SOURCE=200809L, without _GNU_SOURCE
# (which g++ defines for the C++ library on its own) and without compiler
# extensions, so that a call outside POSIX is undeclared and fails the build;
# and no source or header of the tree that the program's code includes may
# include a linux/ header, name platform/linux/, or ask for _GNU_SOURCE
# itself, which the compiler can't catch: the check below fails the build
# when one does. Included from CMakeLists.txt, and run as a script
# (cmake -DSOURCES=...;... -DROOT=DIR -P posix_only.cmake) by the check.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
    # Each source given and, through its #include "...", each header of the
    # tree under ROOT, read once.
    set(pending ${SOURCES})
    set(seen)
    set(slips)
    while(pending)
        list(POP_FRONT pending file)
        if(file IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${file})
        file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*(include|define|undef)|_GNU_SOURCE")
        foreach(line IN LISTS lines)
            if(line MATCHES "#[ \t]*include[ \t]*<linux/" OR line MATCHES "#[ \t]*include[ \t]*\"platform/linux/"
               OR line MATCHES "_GNU_SOURCE|_DEFAULT_SOURCE|_BSD_SOURCE")
                list(APPEND slips "${file}: ${line}")
            elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"" AND EXISTS ${ROOT}/${CMAKE_MATCH_1})
                list(APPEND pending ${ROOT}/${CMAKE_MATCH_1})
            endif()
        endforeach()
    endwhile()
    if(slips)
        list(JOIN slips "\n  " shown)
        message(FATAL_ERROR "The POSIX back end must build with POSIX alone; outside it:\n  ${shown}")
    endif()
    return()
endif()

if(CMAKE_CXX_EXTENSIONS)
    message(FATAL_ERROR "SUMBRIX_POSIX_PORTABLE builds without compiler extensions (CMAKE_CXX_EXTENSIONS OFF)")
endif()

# Compiles `targets` in POSIX's dialect, and checks their sources before any
# of them is built.
function(sumbrix_posix_only)
    set(sources)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE -U_GNU_SOURCE)
        target_compile_definitions(${target} PRIVATE _POSIX_C_SOURCE=200809L)
        get_target_property(target_sources ${target} SOURCES)
        foreach(source IN LISTS target_sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
            list(APPEND sources ${source})
        endforeach()
    endforeach()
    add_custom_target(posix_only_check
                      COMMAND ${CMAKE_COMMAND} "-DSOURCES=${sources}" -DROOT=${CMAKE_CURRENT_SOURCE_DIR}
                              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
                      COMMENT "Checking that the POSIX back end includes nothing of Linux's" VERBATIM)
    foreach(target IN LISTS ARGN)
        add_dependencies(${target} posix_only_check)
    endforeach()
endfunction()
