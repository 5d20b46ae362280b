// Saves a preset as the plug-in writes one, in a process that may write no file past the given size and that the
// system ends when a write starts at that size (SIGXFSZ left at its default): with 0 bytes, the process dies on the
// first byte of the save, as a crash in the middle of a save would, and leaves on disk what such a crash leaves.
//
//   preset_write_crash_probe <preset file> <bytes>
#include <model/PresetFile.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: preset_write_crash_probe <preset file> <bytes>\n");
        return 2;
    }

    juce::ValueTree tree ("TAVO");
    tree.setProperty ("notes", juce::String::repeatedString ("a long preset ", 20000), nullptr);
    tree.appendChild (juce::ValueTree ("TAGS"), nullptr);

    std::signal (SIGXFSZ, SIG_DFL);

    rlimit limit {};

    if (getrlimit (RLIMIT_FSIZE, &limit) != 0)
        return 3;

    limit.rlim_cur = (rlim_t) std::atoll (argv[2]);

    if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
        return 3;

    const auto written = PresetFile::writePresetFile (juce::File (juce::String::fromUTF8 (argv[1])), tree);

    // Reached only when the system let the write end
    std::puts (written ? "written" : "not written");
    return 0;
}
