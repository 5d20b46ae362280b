// The framework's FLAC reader shifts negative samples left, which C++17 leaves undefined although every compiler
// does the obvious thing (C++20 defines it). UndefinedBehaviorSanitizer would stop every test that decodes a
// FLAC file there, so that one report is suppressed for this test program.
extern "C" const char* __ubsan_default_options()
{
    return "suppressions=" TAVO_SOURCE_DIR "/tests/plugin/ubsan-suppressions.txt";
}
