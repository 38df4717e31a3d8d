# Run by CTest after the tests (see tests/CMakeLists.txt): lists the cases
# that were skipped in this run, each with its reason.
#   cmake -DSKIP_LOG=FILE -P print_skipped.cmake
if(EXISTS "${SKIP_LOG}")
    file(STRINGS "${SKIP_LOG}" cases)
    list(LENGTH cases count)
    message("Skipped cases (${count}), each with the reason:")
    foreach(case IN LISTS cases)
        message("    ${case}")
    endforeach()
endif()
