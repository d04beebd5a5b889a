# The JUCE modules are compiled exactly once, into one static library that the
# application, the batch tool and the tests all link. JUCE's own module targets
# add their sources to whatever links them, so they are linked PRIVATE here and
# only their include paths and definitions are passed on.

find_package(JUCE REQUIRED CONFIG) # Debian's juce-modules-source: JUCE 7.0.5
find_package(PkgConfig REQUIRED)
# Debian's JUCE decodes FLAC and Ogg Vorbis with the system codec libraries.
pkg_check_modules(ORVALIN_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)

add_library(orvalin_juce_config INTERFACE)
target_compile_definitions(orvalin_juce_config INTERFACE
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

set(ORVALIN_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_audio_basics
    juce::juce_audio_formats
    # Playback (the audio device) is built with or without the window, so that
    # its thread tests also run in the sanitizer builds, which leave the GUI out.
    juce::juce_audio_devices)
if(ORVALIN_BUILD_GUI)
    list(APPEND ORVALIN_JUCE_MODULES
        juce::juce_graphics
        juce::juce_gui_basics)
endif()

add_library(orvalin_juce STATIC)
target_link_libraries(orvalin_juce
    PRIVATE
        ${ORVALIN_JUCE_MODULES}
    PUBLIC
        orvalin_juce_config
        PkgConfig::ORVALIN_CODECS)

if(ORVALIN_BUILD_GUI)
    # Debian's JUCE decodes images with the system's libpng and libjpeg.
    target_link_libraries(orvalin_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# Consumers get JUCE's headers as system headers (its own warnings are not ours)
# and the definitions the module targets gave the library.
target_include_directories(orvalin_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:orvalin_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(orvalin_juce INTERFACE
    $<TARGET_PROPERTY:orvalin_juce,COMPILE_DEFINITIONS>)
set_target_properties(orvalin_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
