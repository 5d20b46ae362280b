// Logs behind a stalled disk and ends at once: every line it logged must be in its log afterwards.
//
// Arguments: FOLDER COUNT. Writes COUNT lines "line N" into the log "log_probe ..." in FOLDER, with the log's
// writes held, then returns from main.

#include <gd_networking/Diagnostics.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    using gd_networking::Diagnostics;

    Diagnostics::initialise ("log_probe", juce::File (argv[1]));
    Diagnostics::holdWritesForTesting (true);

    const auto count = juce::String (argv[2]).getIntValue();

    for (int i = 0; i < count; ++i)
        Diagnostics::log ("line " + juce::String (i));

    return 0;
}
