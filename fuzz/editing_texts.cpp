// Texts the editing panels take from the user or from drags: typed parameter values in every unit, gesture block
// drag texts, kit preset tags and sample names with their categories. Each must be read or refused, never crash,
// and a value read back must show as a finite number again.
#include <gd_usblink/LinkFrame.h>
#include <model/GestureInputEdits.h>
#include <model/KitPresetEdits.h>
#include <model/SampleCategories.h>
#include <model/SoundParameterText.h>

#include <core/Identifiers.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
    constexpr int unitKinds = 10;   // the nine units and one unknown

    /** The texts come from a text editor or a drag inside the plug-in, so they are always whole juce::Strings: bytes
        that are no valid UTF-8 are read one character a byte. */
    juce::String textOf (const std::uint8_t* data, std::size_t size)
    {
        const auto* bytes = reinterpret_cast<const char*> (data);

        if (gd_usblink::isWellFormedUtf8 (bytes, size))
            return juce::String::fromUTF8 (bytes, (int) size);

        juce::String text;

        for (std::size_t i = 0; i < size; ++i)
            text << juce::String::charToString ((juce::juce_wchar) juce::jmax<std::uint8_t> (1, data[i]));

        return text;
    }

    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = textOf (data, size);

    for (int unit = -1; unit < unitKinds; ++unit)
    {
        if (const auto value = parseParameterValue (unit, text))
        {
            check (std::isfinite (*value));
            check (formatParameterValue (unit, *value).isNotEmpty());
        }
    }

    for (const auto kind : PlaygroundModel::parseGestureBlockDrag ("gesture-block:" + text))
        check (kind >= 0 && kind <= 8);

    PlaygroundModel::parseGestureBlockDrag (text);
    PlaygroundModel::isGestureBlockAxesDrag (text);

    auto preset = juce::ValueTree (KitIds::KIT_PRESET);
    preset.setProperty (KitIds::tag, text, nullptr);
    const auto tags = PlaygroundModel::getKitPresetTags (preset);
    PlaygroundModel::setKitPresetTags (preset, tags, nullptr);
    check (PlaygroundModel::getKitPresetTags (preset).size() <= tags.size());

    const auto half = text.length() / 2;
    const auto name = text.substring (0, half);
    const auto category = text.substring (half);
    stripCategoryPrefix (name, category);
    check (makeDistinctSoundNames ({ { name, category }, { category, name }, { name, name } }).size() == 3);
    listSampleCategories ({ name, category }, (size & 1) != 0);
    return 0;
}
