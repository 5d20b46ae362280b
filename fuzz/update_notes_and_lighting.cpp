// Received release notes and pad lighting preset texts, raw and spliced into well-formed JSON: the settings room's
// notes, its download-link check and the lighting reader must never crash or hit undefined behaviour, and a link
// the check lets through must be https on the download host and nothing else.

#include <model/VersionChecker.h>
#include <ui/settings/PadLightingPreset.h>
#include <ui/settings/SettingsRoom.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    const juce::String host { "download.glimmerdove.com" };

    juce::String quoted (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text));
    }

    void checkLink (const juce::String& link)
    {
        if (! SettingsRoom::isAllowedDownloadLink (link, host))
            return;

        const auto rest = link.fromFirstOccurrenceOf ("https://", false, false);
        const auto linkHost = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false)
                                  .upToFirstOccurrenceOf ("#", false, false).upToFirstOccurrenceOf (":", false, false);

        // The host as a browser reads it: ASCII only, and so the same as the download host once lower-cased
        if (! link.startsWith ("https://") || link.containsAnyOf ("@\\ \t\r\n")
            || ! linkHost.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
            || linkHost.toLowerCase() != host)
            std::abort();
    }

    void readNotes (const juce::String& json)
    {
        const auto releases = VersionChecker::parseReleaseNotes (json);
        const auto text = SettingsRoom::formatReleaseNotes (releases, "1.0.1");

        if (text != text.trimEnd())
            std::abort();

        for (const auto& release : releases)
            checkLink (release.urlWin.toString (true));
    }

    void readLighting (const juce::String& json)
    {
        const auto preset = pad_lighting::readPadLightingPreset (json);

        if (preset.valid)
        {
            const auto look = pad_lighting::backdropLook (preset.params, juce::Time (1700000000000LL), 2.8f, {});

            if (look.alSunFromClock != 0 || look.grainAmount != 0.0f)
                std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Under a UTF-8 locale, as in a host, where the C library folds letters outside ASCII too
    [[maybe_unused]] static const auto* locale = std::setlocale (LC_CTYPE, "C.UTF-8");

    if (size == 0)
        return 0;

    const auto mode = data[0] % 3;
    // As the update check and a preset file take received bytes: UTF-8 when they are, else 8-bit text
    const juce::MemoryBlock bytes (data + 1, size - 1);
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    checkLink (text);

    if (mode == 0)
    {
        readNotes (text);
        readLighting (text);
        return 0;
    }

    // The input's pieces as the values of well-formed documents
    const auto pieces = juce::StringArray::fromTokens (text, "|", "");

    if (mode == 1)
    {
        readNotes ("[{ \"version\": " + quoted (pieces[0]) + ", \"new-features\": [" + quoted (pieces[1]) + ", \"\"], "
                   "\"fixes\": [" + quoted (pieces[2]) + "], \"notes\": [" + quoted (pieces[3]) + "], "
                   "\"url_win\": " + quoted (pieces[4]) + " }]");
        checkLink ("https://" + host + pieces[0]);
        checkLink ("https://" + pieces[0]);
        return 0;
    }

    // A field of the preset, its value as a number when it reads as one, else as a string
    juce::StringArray names;
    gd_touchfield::PadLightingParams().forEachField ([&names] (const char* name, const auto&) { names.add (name); });
    juce::String fields;

    for (int i = 0; i + 1 < pieces.size(); i += 2)
    {
        const auto name = names[(int) ((unsigned) pieces[i].hashCode() % (unsigned) names.size())];
        const auto value = pieces[i + 1];
        const auto numeric = value.containsOnly ("0123456789.-+eE") && value.isNotEmpty();
        fields << (fields.isEmpty() ? "" : ", ") << quoted (name) << ": " << (numeric ? value : quoted (value));
    }

    readLighting ("{ \"format\": \"TAVO pad lighting preset\", \"fields\": { " + fields + " } }");
    return 0;
}
