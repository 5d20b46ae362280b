# JUCE set-up: the modules are compiled once per configuration, into juce_common, which the plug-in, the bridge, the
# tests, the tools and the benchmarks all link. Our own libraries see only the headers. Plug-in hosting, which only
# the test host needs and the plug-in must not carry, lives in a second build of juce_audio_processors alone, beside
# the test host (tests/CMakeLists.txt).

set (TAVO_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_graphics juce_gui_basics juce_gui_extra juce_opengl
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils
    juce_dsp juce_osc)

# Configuration every translation unit that includes a JUCE header must agree on
add_library (tavo_juce_options INTERFACE)
target_compile_definitions (tavo_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_libraries (tavo_juce_options INTERFACE juce::juce_recommended_config_flags)

pkg_check_modules (TAVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib libcurl)
target_link_libraries (tavo_juce_options INTERFACE PkgConfig::TAVO_CODECS)

get_target_property (TAVO_JUCE_MODULE_ROOT juce::juce_core INTERFACE_JUCE_MODULE_PATH)

add_library (tavo_juce_headers INTERFACE)
target_include_directories (tavo_juce_headers SYSTEM INTERFACE "${TAVO_JUCE_MODULE_ROOT}")
foreach (module IN LISTS TAVO_JUCE_MODULES)
    target_compile_definitions (tavo_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_link_libraries (tavo_juce_headers INTERFACE tavo_juce_options)

set (TAVO_JUCE_MODULE_TARGETS)
foreach (module IN LISTS TAVO_JUCE_MODULES)
    list (APPEND TAVO_JUCE_MODULE_TARGETS juce::${module})
endforeach()

# The modules' own code is built without the plug-in's JucePlugin_ settings: on this platform none of the modules
# outside the plug-in client reads them, so the plug-in and the programs can share one build of them
add_library (juce_common STATIC)
target_link_libraries (juce_common
    PRIVATE ${TAVO_JUCE_MODULE_TARGETS}
    PUBLIC tavo_juce_headers)

# VST2: Debian's fst headers stand in for the vendor SDK; JUCE includes them as pluginterfaces/vst2.x/
set (TAVO_VST2_SDK "${CMAKE_SOURCE_DIR}/cmake/vst2sdk")
juce_set_vst2_sdk_path ("${TAVO_VST2_SDK}")
