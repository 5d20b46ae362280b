# One ctest entry per GoogleTest suite of a test program: the entry runs the program with a filter for that suite, so
# the suite's tests share one process. A process per test spends most of a test run starting processes (a sanitizer
# build's start alone outweighs most tests); a process per suite still lets the suites run side by side.
#
# The suites are listed when ctest starts, from the built program, as GoogleTest's own discovery does.

set (TAVO_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# tavo_add_test_suites (target PREFIX prefix TIMEOUT seconds [EMULATOR command...] [ENVIRONMENT name=value...]
#                       [TIMED_SUITES suite...] [FOCUS_SUITES suite...])
# TIMED_SUITES name the suites whose tests hold time to a deadline: they get the label "timing".
# FOCUS_SUITES name the suites that type into windows of the shared display: a window of another such suite would
# take the keyboard focus from theirs, so they run one at a time.
function (tavo_add_test_suites target)
    cmake_parse_arguments (arg "" "PREFIX;TIMEOUT" "EMULATOR;ENVIRONMENT;TIMED_SUITES;FOCUS_SUITES" ${ARGN})

    set (list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set (include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")

    set (emulator "")
    foreach (item IN LISTS arg_EMULATOR)
        string (APPEND emulator " [==[${item}]==]")
    endforeach()

    file (GENERATE OUTPUT "${include_file}" CONTENT
"include ([==[${TAVO_TEST_SUITES_SCRIPT}]==])
tavo_include_test_suites (
    EXECUTABLE [==[$<TARGET_FILE:${target}>]==]
    INCLUDE_FILE [==[${include_file}]==]
    LIST_FILE [==[${list_file}]==]
    PREFIX [==[${arg_PREFIX}]==]
    EMULATOR ${emulator}
    TIMEOUT [==[${arg_TIMEOUT}]==]
    ENVIRONMENT [==[${arg_ENVIRONMENT}]==]
    TIMED_SUITES ${arg_TIMED_SUITES}
    FOCUS_SUITES ${arg_FOCUS_SUITES})
")
    set_property (DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs inside ctest: lists the suites again when the program or the settings are newer than the list, then adds their
# tests
function (tavo_include_test_suites)
    # The environment arrives as one text, its entries parted by semicolons, and is passed on as one
    cmake_parse_arguments (PARSE_ARGV 0 arg "" "EXECUTABLE;INCLUDE_FILE;LIST_FILE;PREFIX;TIMEOUT;ENVIRONMENT" "EMULATOR;TIMED_SUITES;FOCUS_SUITES")

    if (NOT EXISTS "${arg_EXECUTABLE}")
        add_test ("${arg_PREFIX}NOT_BUILT" "${arg_EXECUTABLE}")
        return()
    endif()

    if (NOT EXISTS "${arg_LIST_FILE}" OR "${arg_EXECUTABLE}" IS_NEWER_THAN "${arg_LIST_FILE}"
        OR "${arg_INCLUDE_FILE}" IS_NEWER_THAN "${arg_LIST_FILE}")
        execute_process (COMMAND ${arg_EMULATOR} "${arg_EXECUTABLE}" --gtest_list_tests
                         OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
        if (NOT result EQUAL 0)
            message (FATAL_ERROR "Could not list the tests of ${arg_EXECUTABLE}: ${result}\n${listing}")
        endif()

        set (script "")
        string (REPLACE "\n" ";" lines "${listing}")
        foreach (line IN LISTS lines)
            # A suite's line is its name and a dot, perhaps followed by a comment on its type parameter
            if (line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
                set (suite "${CMAKE_MATCH_1}")
                set (name "${arg_PREFIX}${suite}")
                string (APPEND script "add_test ([==[${name}]==]")
                foreach (item IN LISTS arg_EMULATOR)
                    string (APPEND script " [==[${item}]==]")
                endforeach()
                string (APPEND script " [==[${arg_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")

                set (labels "")
                list (FIND arg_TIMED_SUITES "${suite}" timed)
                if (NOT timed EQUAL -1)
                    set (labels "timing")
                endif()
                set (lock "")
                list (FIND arg_FOCUS_SUITES "${suite}" focus)
                if (NOT focus EQUAL -1)
                    set (lock " RESOURCE_LOCK display_focus")
                endif()
                string (APPEND script "set_tests_properties ([==[${name}]==] PROPERTIES LABELS [==[${labels}]==]"
                                      " TIMEOUT [==[${arg_TIMEOUT}]==] ENVIRONMENT [==[${arg_ENVIRONMENT}]==]${lock})\n")
            endif()
        endforeach()
        file (WRITE "${arg_LIST_FILE}" "${script}")
    endif()

    include ("${arg_LIST_FILE}")
endfunction()
