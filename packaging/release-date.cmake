# The release's date, the one place it is read: the trailer line of the
# newest packaging/changelog entry, " -- NAME <MAIL>  Tue, 22 Dec 2026
# 04:00:00 +0000". Sets SUMBRIX_RELEASE_EPOCH (seconds since 1970 UTC, what a
# release stores as every time: SOURCE_DATE_EPOCH), SUMBRIX_RELEASE_MONTH
# (the month's English name) and SUMBRIX_RELEASE_YEAR, for the man page.
# Included by packaging.cmake; run as a script, it prints the epoch:
#   cmake -P packaging/release-date.cmake
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog sumbrix_trailer REGEX "^ -- " LIMIT_COUNT 1)
set(sumbrix_date_pattern ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) \
([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
if(NOT sumbrix_trailer MATCHES "${sumbrix_date_pattern}")
    message(FATAL_ERROR "packaging/changelog: its newest entry has no trailer line dated as Debian dates it "
                        "(\"Tue, 22 Dec 2026 04:00:00 +0000\"): \"${sumbrix_trailer}\"")
endif()
set(index 0)
foreach(field day month_name year hour minute second zone_sign zone_hours zone_minutes)
    math(EXPR index "${index} + 1")
    set(sumbrix_${field} ${CMAKE_MATCH_${index}})
endforeach()
unset(index)
set(SUMBRIX_RELEASE_YEAR ${sumbrix_year})
set(sumbrix_months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August
                   Sep September Oct October Nov November Dec December)
list(FIND sumbrix_months ${sumbrix_month_name} sumbrix_month)
if(sumbrix_month LESS 0)
    message(FATAL_ERROR "packaging/changelog: no month \"${sumbrix_month_name}\" in its newest entry's date")
endif()
math(EXPR sumbrix_full_name "${sumbrix_month} + 1")
list(GET sumbrix_months ${sumbrix_full_name} SUMBRIX_RELEASE_MONTH)

# Days since 1970-01-01 of the civil date, counted in 400-year eras of a
# calendar whose year starts in March, so that a leap day ends its year.
math(EXPR sumbrix_month "${sumbrix_month} / 2 + 1")
if(sumbrix_month LESS_EQUAL 2)
    math(EXPR sumbrix_year "${sumbrix_year} - 1")
    math(EXPR sumbrix_month "${sumbrix_month} + 9")
else()
    math(EXPR sumbrix_month "${sumbrix_month} - 3")
endif()
math(EXPR sumbrix_era "${sumbrix_year} / 400")
math(EXPR sumbrix_year_of_era "${sumbrix_year} - ${sumbrix_era} * 400")
math(EXPR sumbrix_days "${sumbrix_era} * 146097 + ${sumbrix_year_of_era} * 365 + ${sumbrix_year_of_era} / 4 \
- ${sumbrix_year_of_era} / 100 + (153 * ${sumbrix_month} + 2) / 5 + ${sumbrix_day} - 1 - 719468")
# The time of day, less the zone's offset east of UTC.
math(EXPR sumbrix_offset "${sumbrix_zone_hours} * 3600 + ${sumbrix_zone_minutes} * 60")
math(EXPR SUMBRIX_RELEASE_EPOCH "${sumbrix_days} * 86400 + ${sumbrix_hour} * 3600 + ${sumbrix_minute} * 60 \
+ ${sumbrix_second} - (${sumbrix_zone_sign}${sumbrix_offset})")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${SUMBRIX_RELEASE_EPOCH})
endif()
