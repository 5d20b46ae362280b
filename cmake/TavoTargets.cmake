# One static library per source folder; new files are picked up at the next configure.
function (tavo_add_library name folder)
    file (GLOB_RECURSE sources CONFIGURE_DEPENDS
          "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
    add_library (${name} STATIC ${sources})
    if (NOT sources)
        target_sources (${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/Empty.cpp")
    endif()
    target_include_directories (${name} PUBLIC "${CMAKE_SOURCE_DIR}/libs" "${CMAKE_SOURCE_DIR}/plugin")
    target_link_libraries (${name} PUBLIC tavo_juce_headers ${ARGN})
    target_compile_options (${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)

    if (TAVO_FUZZ)
        target_compile_options (${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()
