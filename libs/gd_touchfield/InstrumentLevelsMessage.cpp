/*
 * Turns the levels of one instance's instruments into a flat OSC argument list and back. The
 * constructor writes the arguments in the order in which fromOSCMessage() reads them, so a change
 * to the layout has to be made in both, together with the two argument counts. Parsing walks the
 * list with a single index and returns nothing as soon as a type or a length does not fit.
 */
#include "InstrumentLevelsMessage.h"

namespace gd_touchfield
{

namespace
{
    constexpr int headerArguments = 3;
    constexpr int noteArguments = 3;
}

bool NoteLevelEntry::operator== (const NoteLevelEntry& other) const noexcept
{
    // Floats compare exactly, so an entry holding a NaN is unequal even to itself.
    return note == other.note && level == other.level && aux == other.aux;
}

bool InstrumentLevelEntry::operator== (const InstrumentLevelEntry& other) const noexcept
{
    return instrumentId == other.instrumentId && level == other.level && notes == other.notes;
}

InstrumentLevelsMessage::InstrumentLevelsMessage (int pluginIdToUse, std::vector<InstrumentLevelEntry> entriesToUse)
    : gd_networking::OSCMessage (juce::OSCAddressPattern (addressText)),
      pluginId (pluginIdToUse),
      entries (std::move (entriesToUse))
{
    addInt32 (pluginId);

    for (const auto& entry : entries)
    {
        addString (entry.instrumentId);
        addFloat32 (entry.level);
        addInt32 ((int) entry.notes.size());

        for (const auto& note : entry.notes)
        {
            addInt32 (note.note);
            addFloat32 (note.level);
            addFloat32 (note.aux);
        }
    }
}

std::optional<InstrumentLevelsMessage> InstrumentLevelsMessage::fromOSCMessage (const gd_networking::OSCMessage& message)
{
    if (! message.matchesAddress (addressText) || ! message.isInt32At (0))
        return {};

    const auto count = message.size();
    std::vector<InstrumentLevelEntry> entries;
    int p = 1;

    // A message that carries just the pluginId skips this loop and is accepted with no entries.
    while (p < count)
    {
        if (count - p < headerArguments || ! message.isStringAt (p) || ! message.isFloat32At (p + 1) || ! message.isInt32At (p + 2))
            return {};

        const auto n = message.getIntOrZero (p + 2);

        // Compared in 64 bits: a peer's n near the int limit must not wrap round into a small count.
        if (n < 0 || (juce::int64) p + headerArguments + (juce::int64) noteArguments * n > count)
            return {};

        InstrumentLevelEntry entry { message.getStringOrEmpty (p), message[p + 1].getFloat32(), {} };
        // The check above bounds n by the arguments present, so the reservation stays within the
        // message's size. With 10 arguments and p at 1, n can be at most 2: 1 + 3 + 3 * 2 = 10.
        entry.notes.reserve ((size_t) n);
        p += headerArguments;

        for (int i = 0; i < n; ++i, p += noteArguments)
        {
            if (! message.isInt32At (p) || ! message.isFloat32At (p + 1) || ! message.isFloat32At (p + 2))
                return {};

            entry.notes.push_back ({ message.getIntOrZero (p), message[p + 1].getFloat32(), message[p + 2].getFloat32() });
        }

        entries.push_back (std::move (entry));
    }

    return InstrumentLevelsMessage (message.getIntOrZero (0), std::move (entries));
}

} // namespace gd_touchfield
