/*
 * Checks the translation between the sample paths stored in a kit and files on disk. Resolving
 * picks a library by the prefix of the stored text, or the base folder for a relative path without
 * one, and gives an empty File when the path can't be placed. Making a path portable goes the
 * other way and puts a library prefix in place of the folder. The tests share a few constant
 * folders that are used as path text and never created here.
 */
#include <core/SamplePaths.h>
#include <TestSupport.h>

namespace
{
    struct ResolveCase
    {
        const char* stored;
        const char* expected;   // relative to the test root, "" for no file, or an absolute path
    };

    // The folders below are built from this one, so it has to stay first: constants in one file
    // are initialised in the order they are written.
    const juce::File root ("/tmp/tavo-paths");
    const juce::File base = root.getChildFile ("base");
    const juce::File user = root.getChildFile ("Imported Samples");
    const juce::File factory = root.getChildFile ("Factory Samples");
    const juce::File session = root.getChildFile ("Session Samples");
}

TEST (SamplePaths, resolvesEachPrefixUnderItsOwnLibrary)
{
    // Text that doesn't count as a prefix is an ordinary relative path and lands under the base
    // folder. The tilde rows matter because JUCE takes a path that begins with "~" as absolute on
    // POSIX systems, so getChildFile alone would leave the library.
    const ResolveCase cases[] = {
        { "",                                                   "" },
        { "USER_LIB/kicks/k1.wav",                              "Imported Samples/kicks/k1.wav" },
        { "FACTORY_LIB/Drums/snare.wav",                        "Factory Samples/Drums/snare.wav" },
        { "EMBEDDED/0123456789abcdef0123456789abcdef/hat.wav",  "Session Samples/0123456789abcdef0123456789abcdef/hat.wav" },
        { "relative/clap.wav",                                  "base/relative/clap.wav" },
        { "/abs/olute.wav",                                     "/abs/olute.wav" },
        // the prefix is matched case-sensitively and needs its slash
        { "user_lib/x.wav",                                     "base/user_lib/x.wav" },
        { "USER_LIBx.wav",                                      "base/USER_LIBx.wav" },
        // a prefix with nothing behind its slash is no prefix either
        { "USER_LIB/",                                          "base/USER_LIB" },
        // a name that begins with a tilde is a name in the library, not a home folder
        { "USER_LIB/~Clap.flac",                                "Imported Samples/~Clap.flac" },
        { "FACTORY_LIB/~/hat.wav",                              "Factory Samples/~/hat.wav" },
    };

    for (const auto& c : cases)
    {
        const auto resolved = SamplePaths::resolveSamplePath (c.stored, base, user, factory, session);
        const juce::String expected (c.expected);
        // The empty case is asked first, since getChildFile with an empty text gives the root
        // itself and not an empty File.
        const auto expectedFile = expected.isEmpty() ? juce::File()
                                : juce::File::isAbsolutePath (expected) ? juce::File (expected)
                                                                        : root.getChildFile (expected);
        EXPECT_EQ (resolved, expectedFile) << c.stored;
    }
}

TEST (SamplePaths, refusesLibraryPathsThatClimbOutOfTheirLibrary)
{
    // The second path enters "a", returns to the library and then climbs one level out, so looking
    // at its first part isn't enough. In the last one the rest after the prefix is "/etc/passwd",
    // an absolute path that getChildFile would return as it is.
    for (const auto* stored : { "USER_LIB/../secret.txt", "FACTORY_LIB/a/../../etc/passwd",
                                "EMBEDDED/../../x", "USER_LIB//etc/passwd" })
        EXPECT_EQ (SamplePaths::resolveSamplePath (stored, base, user, factory, session), juce::File()) << stored;
}

TEST (SamplePaths, givesNoFileWithoutTheLibraryOrBaseItNeeds)
{
    // A base folder is given here, but a prefixed path must not fall back to it.
    EXPECT_EQ (SamplePaths::resolveSamplePath ("EMBEDDED/key/x.wav", base, user, factory, {}), juce::File());
    EXPECT_EQ (SamplePaths::resolveSamplePath ("relative.wav", {}, user, factory, session), juce::File());
}

TEST (SamplePaths, makesPortablePathsInsideEitherLibrary)
{
    EXPECT_EQ (SamplePaths::makePortableSamplePath (user.getChildFile ("a/b.wav"), user, factory), "USER_LIB/a/b.wav");
    EXPECT_EQ (SamplePaths::makePortableSamplePath (factory.getChildFile ("c.wav"), user, factory), "FACTORY_LIB/c.wav");
    // A file outside both libraries keeps its full path.
    EXPECT_EQ (SamplePaths::makePortableSamplePath (juce::File ("/elsewhere/d.wav"), user, factory), "/elsewhere/d.wav");
    EXPECT_EQ (SamplePaths::makePortableSamplePath ({}, user, factory), "");
}

TEST (SamplePaths, readsAPrefixOnlyWithItsSlashAndSomethingBehindIt)
{
    // With no base folder, text that isn't a prefix has nowhere to go. Were it read as a prefix,
    // the user library would give a file here.
    EXPECT_EQ (SamplePaths::resolveSamplePath ("USER_LIB/", {}, user, factory, session), juce::File());
    EXPECT_EQ (SamplePaths::resolveSamplePath ("user_lib/Kick.wav", {}, user, factory, session), juce::File());
    EXPECT_EQ (SamplePaths::stripPathPrefix ("USER_LIB/Drums/Kick.wav", SamplePaths::userLibraryPrefix), "Drums/Kick.wav");
    // An empty result stands for "prefix not found", whether the slash is missing or the prefix is
    // another one.
    EXPECT_EQ (SamplePaths::stripPathPrefix ("USER_LIBDrums", SamplePaths::userLibraryPrefix), "");
    EXPECT_EQ (SamplePaths::stripPathPrefix ("FACTORY_LIB/x", SamplePaths::userLibraryPrefix), "");
}

TEST (SamplePaths, turnsAResolvedLibraryFileBackIntoTheSamePortablePath)
{
    const juce::String stored ("USER_LIB/Drums/Kick.wav");
    const auto file = SamplePaths::resolveSamplePath (stored, {}, user, factory, session);
    EXPECT_EQ (file, user.getChildFile ("Drums").getChildFile ("Kick.wav"));
    EXPECT_EQ (SamplePaths::makePortableSamplePath (file, user, factory), stored);

    // a file under both libraries is a user library file
    const auto nestedFactory = user.getChildFile ("factory");
    // The file lies in both folders, so this fixes the order in which they are tried: the user
    // library first.
    EXPECT_EQ (SamplePaths::makePortableSamplePath (nestedFactory.getChildFile ("x.wav"), user, nestedFactory),
               "USER_LIB/factory/x.wav");
}
