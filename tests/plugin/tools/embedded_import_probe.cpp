// A second host saving a preset whose sound plays a sample carried in its project: the sample's bytes are turned
// into a file of the user library. Writes its process id to the given file, imports the bytes of the given file
// under the given name, prints the library path the sound then holds on a line of its own and returns.
//
//   embedded_import_probe <process id file> <file of the bytes> <name> <user library> <session folder>
#include <model/EmbeddedSampleCache.h>
#include <model/EmbeddedSamples.h>

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: embedded_import_probe <process id file> <file of the bytes> <name> <user library> <session folder>\n");
        return 2;
    }

    const auto argument = [argv] (int i) { return juce::File (juce::String::fromUTF8 (argv[i])); };
    juce::MemoryBlock bytes;

    if (! argument (2).loadFileAsData (bytes))
        return 3;

    EmbeddedSampleCache cache;
    const auto key = juce::MD5 (bytes).toHexString() + "/" + juce::String::fromUTF8 (argv[3]);
    cache.store (key, bytes);

    juce::ValueTree preset ("TAVO");
    preset.appendChild (juce::ValueTree ("SOUND", { { "samplePath", "EMBEDDED/" + key } }), nullptr);

    argument (1).replaceWithText (juce::String ((int) getpid()));

    EmbeddedSamples::PathMap newPaths;
    EmbeddedSamples::importEmbeddedSamples (preset, cache, argument (5), argument (4), newPaths);
    EmbeddedSamples::replaceEmbeddedPaths (preset, newPaths);

    const auto path = preset.getChild (0)["samplePath"].toString();
    std::puts (path.toRawUTF8());
    std::fflush (stdout);
    return path.startsWith ("USER_LIB/") ? 0 : 1;
}
