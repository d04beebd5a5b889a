# Shared settings for every target of the project.

set(ORVALIN_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan + UBSan) or 'thread' (TSan)")
if(ORVALIN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
elseif(ORVALIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ORVALIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVALIN_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzzing: everything is compiled with coverage for libFuzzer and with ASan +
# UBSan; only the fuzzer executables link libFuzzer's main.
if(ORVALIN_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ORVALIN_BUILD_FUZZERS needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for the project's own code (JUCE's sources are compiled without them).
add_library(orvalin_warnings INTERFACE)
target_compile_options(orvalin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-align -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)

# orvalin_export_folder(<target> <folder>)
# Lets <target> and everything that links it include "<folder>/Header.h", and
# nothing else of the repository: each library's include path holds only a
# link to its own folder, so a header of a layer it does not link (dsp/ asking
# for an engine header, say) is not found.
function(orvalin_export_folder target folder)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# orvalin_add_test(<name> SOURCES <files...> LINKS <targets...> [LABEL <label>] [GUI])
# Makes one GoogleTest executable and registers it with CTest under a label
# (dsp, engine, cli, ui, app) so that a subset can be run with ctest -L. GUI
# tests run inside a virtual X server. GoogleTest itself is looked for in
# tests/, so that a build without tests does not need it.
function(orvalin_add_test name)
    cmake_parse_arguments(ARG "GUI" "LABEL" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} orvalin_test_support GTest::gtest GTest::gtest_main orvalin_warnings)
    if(ARG_GUI AND ORVALIN_XVFB_RUN)
        add_test(NAME ${name}
                 COMMAND ${ORVALIN_XVFB_RUN} -a -s "-screen 0 1920x1200x24" $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABEL}"
        ENVIRONMENT "ORVALIN_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")
endfunction()
