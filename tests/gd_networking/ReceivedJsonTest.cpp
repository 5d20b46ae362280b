// Received JSON text: a number longer than the framework's reader can add up is refused before it is read, while
// digits inside strings, escaped quotes and ordinary numbers read as always.

#include <gd_networking/ReceivedJson.h>

#include <gtest/gtest.h>

#include <string>

TEST (ReceivedJson, refusesNumbersOfMoreThanEighteenDigitsOutsideStrings)
{
    struct Case
    {
        const char* text;
        bool read;
    };

    for (const auto& c : { Case { R"([123456789012345678])", true },
                           Case { R"([1234567890123456789])", false },
                           Case { R"([-1234567890123456789])", false },
                           Case { R"([1.1234567890123456789])", false },
                           Case { R"({ "a": "1234567890123456789012345" })", true },
                           Case { R"({ "a": "x\"1234567890123456789012345" })", true },
                           Case { R"({ "a": "x\\", "b": 1234567890123456789012345 })", false },
                           Case { R"({ "version": "1.2.3", "n": 4.5e3 })", true },
                           Case { R"([1e123456789])", true },
                           Case { R"([1e1234567890])", false },
                           Case { R"([1.5E-1234567890])", false },
                           Case { R"({ "a": "1e1234567890" })", true },
                           Case { "not json", false } })
    {
        SCOPED_TRACE (c.text);
        juce::var parsed;
        EXPECT_EQ (received_json::parse (c.text, parsed).wasOk(), c.read);
    }
}

// Text made from received bytes may hold a character 0: the text ends there, for the reader as for the check of its
// numbers, so that the digits behind it are neither read nor added up
TEST (ReceivedJson, endsTheTextAtACharacterZero)
{
    const auto fromBytes = [] (const std::string& bytes)
    {
        return juce::String::createStringFromData (bytes.data(), (int) bytes.size());
    };

    struct Case
    {
        std::string bytes;
        bool read;
    };

    for (const auto& c : { Case { std::string ("[-\0", 3) + std::string (40, '1') + "]", false },
                           Case { std::string ("[1]\0", 4) + std::string (40, '1'), true },
                           Case { std::string ("[\0", 2) + "1]", false } })
    {
        juce::var parsed;
        EXPECT_EQ (received_json::parse (fromBytes (c.bytes), parsed).wasOk(), c.read) << c.bytes.size() << " bytes";
    }
}

TEST (ReceivedJson, readsNumbersWrittenAsTextOnlyWhenTheyFit)
{
    EXPECT_EQ (received_json::readNumberText ("2.5"), 2.5);
    EXPECT_EQ (received_json::readNumberText ("-1e3"), -1000.0);
    EXPECT_EQ (received_json::readNumberText ("bright"), 0.0);
    EXPECT_EQ (received_json::readNumberText ("1e1234567890"), 0.0);
    EXPECT_EQ (received_json::readNumberText ("12345678901234567890"), 0.0);
}

// The framework's reader descends once per bracket: text nested past the limit is refused before it is read, while
// brackets inside strings count for nothing
TEST (ReceivedJson, refusesArraysAndObjectsNestedDeeperThanSixtyFourLevels)
{
    const auto nested = [] (int depth, const juce::String& inner = {})
    {
        return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
    };

    struct Case
    {
        juce::String text;
        bool read;
    };

    for (const auto& c : { Case { nested (received_json::maxNestingDepth), true },
                           Case { nested (received_json::maxNestingDepth + 1), false },
                           Case { nested (received_json::maxNestingDepth - 1, "{\"a\":1}"), true },
                           Case { nested (received_json::maxNestingDepth, "{\"a\":1}"), false },
                           Case { nested (received_json::maxNestingDepth, "\"" + juce::String::repeatedString ("[", 200) + "\""), true },
                           Case { nested (received_json::maxNestingDepth, "\"\\\"[\""), true },
                           Case { nested (received_json::maxNestingDepth, "'" + juce::String::repeatedString ("{", 200) + "'"), true },
                           Case { "['\"'," + nested (2000) + "]", false },
                           Case { "[\"'\"," + nested (2000) + "]", false },
                           Case { "[" + juce::String::repeatedString ("[],", 500) + "[]]", true },
                           Case { nested (2000), false } })
    {
        SCOPED_TRACE (c.text.substring (0, 80));
        juce::var parsed;
        EXPECT_EQ (received_json::parse (c.text, parsed).wasOk(), c.read);
    }
}
