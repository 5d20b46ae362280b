// The XML reader every outside text goes through (presets, instrument files, the settings, the host's chunk).
// Inputs are a prefix, a unit repeated up to some thousands of times and a suffix, so that markup which hides its
// nesting from the depth check (quotes, comments, CDATA, declarations, entities) is repeated deeper than the
// limit. A text that is accepted must hold no element deeper than the limit, and must convert to a tree and
// back to text; one that passes the depth check must not be refused by it when re-read from its own output.
#include <model/XmlText.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr int largestRepeatCount = 4 * XmlText::maximumNestingDepth;

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    // The deepest element's level (the root is level 1), walked without recursion
    int depthOf (const juce::XmlElement& root)
    {
        int deepest = 0;
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

        while (! pending.empty())
        {
            const auto [element, depth] = pending.back();
            pending.pop_back();
            deepest = juce::jmax (deepest, depth);

            for (const auto* child : element->getChildIterator())
                pending.push_back ({ child, depth + 1 });
        }

        return deepest;
    }

    juce::String textOf (const std::uint8_t* data, std::size_t size)
    {
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;

    // Two bytes of repeat count, then the prefix, the unit and the suffix, split at the first two zero bytes
    const auto repeats = ((int) data[0] << 8 | data[1]) % (largestRepeatCount + 1);
    const auto* rest = data + 2;
    const auto restSize = size - 2;
    std::size_t firstZero = restSize, secondZero = restSize;

    for (std::size_t i = 0; i < restSize; ++i)
    {
        if (rest[i] != 0)
            continue;

        if (firstZero == restSize)
        {
            firstZero = i;
        }
        else
        {
            secondZero = i;
            break;
        }
    }

    juce::String text;

    if (firstZero == restSize)
    {
        text = textOf (rest, restSize);
    }
    else
    {
        const auto unitStart = firstZero + 1;
        const auto unitEnd = juce::jmax (unitStart, secondZero);
        const auto unit = textOf (rest + unitStart, unitEnd - unitStart);
        text = textOf (rest, firstZero) + juce::String::repeatedString (unit, unit.isEmpty() ? 0 : repeats);

        if (secondZero < restSize)
            text += textOf (rest + secondZero + 1, restSize - secondZero - 1);
    }

    const auto xml = XmlText::parse (text);

    if (xml == nullptr)
        return 0;

    check (depthOf (*xml) <= XmlText::maximumNestingDepth);

    const auto tree = juce::ValueTree::fromXml (*xml);
    check (tree.isValid());

    // The framework writes back what it read; the plug-in must be able to read its own writing again
    const auto written = tree.createXml()->toString();
    check (XmlText::nestsWithin (written));
    check (XmlText::parse (written) != nullptr);
    return 0;
}
