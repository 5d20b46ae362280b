// Writes the grain texture's bytes (red, green per texel, rows from the first) to the file named on the command line
#include <gd_touchfield/GrainTexture.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const auto bytes = gd_touchfield::grain::makeTextureBytes();
    return juce::File (juce::String::fromUTF8 (argv[1])).replaceWithData (bytes.data(), bytes.size()) ? 0 : 1;
}
