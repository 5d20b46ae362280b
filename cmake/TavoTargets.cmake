# Batched translation units: a target's .cpp files are compiled a few at a time, each batch one translation unit that
# includes them, so that the framework's headers and templates are compiled once per batch instead of once per file.
# The batch files name the sources by their path in the source tree, never by an absolute path, so that the same
# batch reads the same in every clone and ccache finds it again; they are rewritten only when their text changes.
option (TAVO_BATCHED_BUILD "Compile each target's sources in batches" ON)
set (TAVO_BATCH_SIZE 8 CACHE STRING "Source files per batched translation unit")

function (tavo_target_sources target)
    set (sources ${ARGN})
    if (NOT TAVO_BATCHED_BUILD)
        target_sources (${target} PRIVATE ${sources})
        return()
    endif()

    set (batch_dir "${CMAKE_CURRENT_BINARY_DIR}/batches/${target}")
    set (content "")
    set (count 0)
    set (index 0)
    list (SORT sources)
    foreach (source IN LISTS sources)
        # Headers, and sources that include the X11 headers, whose macros (Status, None, Bool...) break the code
        # that would follow them in a batch, compile on their own
        if (NOT source MATCHES "\\.cpp$" OR source MATCHES "X11\\.cpp$")
            target_sources (${target} PRIVATE "${source}")
            continue()
        endif()

        file (RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
        string (APPEND content "#include \"${relative}\"\n")
        math (EXPR count "${count} + 1")
        if (count EQUAL TAVO_BATCH_SIZE)
            file (CONFIGURE OUTPUT "${batch_dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
            target_sources (${target} PRIVATE "${batch_dir}/batch_${index}.cpp")
            set (content "")
            set (count 0)
            math (EXPR index "${index} + 1")
        endif()
    endforeach()
    if (count GREATER 0)
        file (CONFIGURE OUTPUT "${batch_dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
        target_sources (${target} PRIVATE "${batch_dir}/batch_${index}.cpp")
    endif()

    # A batch finds its sources from the source root; each source still finds its own neighbours through the folder
    # it lies in, as the preprocessor looks beside the including file first
    target_include_directories (${target} PRIVATE "${CMAKE_SOURCE_DIR}")
endfunction()

# One static library per source folder; new files are picked up at the next configure.
function (tavo_add_library name folder)
    file (GLOB_RECURSE sources CONFIGURE_DEPENDS
          "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
    add_library (${name} STATIC)
    if (sources)
        tavo_target_sources (${name} ${sources})
    else()
        target_sources (${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/Empty.cpp")
    endif()
    target_include_directories (${name} PUBLIC "${CMAKE_SOURCE_DIR}/libs" "${CMAKE_SOURCE_DIR}/plugin")
    target_link_libraries (${name} PUBLIC tavo_juce_headers ${ARGN})
    target_compile_options (${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)

    if (TAVO_FUZZ)
        target_compile_options (${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()
