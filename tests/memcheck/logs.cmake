# The memcheck logs of one test run: cleared before it, and those with a
# report printed after it.
#   cmake -DLOGS=DIR -DACTION=clear|print -P logs.cmake
if(ACTION STREQUAL "clear")
    file(REMOVE_RECURSE "${LOGS}")
    file(MAKE_DIRECTORY "${LOGS}")
elseif(ACTION STREQUAL "print")
    file(GLOB logs "${LOGS}/*.log")
    foreach(log IN LISTS logs)
        file(READ "${log}" report)
        if(NOT report STREQUAL "")
            message("${log}:\n${report}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "ACTION must be clear or print")
endif()
