#include "SystemicProcessorClockTimer.h"

#include "TouchFieldIds.h"

#include <cmath>
#include <limits>

namespace gd_touchfield
{

namespace
{
    namespace ids = TouchFieldIds;

    constexpr double defaultBpm = 120.0;
    constexpr double defaultDurationMs = 50.0;
    constexpr int defaultVelocity = 100;
    constexpr int defaultNote = 60;

    /** A map value as a number, whatever a peer stored (an int, a double, a text); absent as the default. */
    double numberOf (const juce::ValueTree& node, const juce::Identifier& property, double defaultValue)
    {
        return node.hasProperty (property) ? (double) node[property] : defaultValue;
    }

    /** A whole number in int range: a value beyond it (or no finite number) must not reach a cast. */
    int wholeNumberOf (const juce::ValueTree& node, const juce::Identifier& property, int defaultValue)
    {
        const auto number = numberOf (node, property, defaultValue);

        if (! std::isfinite (number))
            return defaultValue;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                                   std::trunc (number));
    }

    int clockNoteByte (int note)
    {
        return note & 0x7F;
    }

    int clockVelocityByte (int velocity)
    {
        // Single precision, halves to even, as the beats of every other instance are made
        return (int) juce::jlimit (0.0f, 127.0f, std::nearbyint ((float) velocity / 127.0f * 127.0f));
    }

    int clockDurationMs (double duration)
    {
        return std::isfinite (duration) ? (int) juce::jlimit (0.0, (double) SystemicProcessor::ClockTimer::maximumDurationMs, duration) : 0;
    }
}

//==============================================================================
std::optional<SystemicProcessor::ClockTimer::Settings> SystemicProcessor::ClockTimer::readSettings (const juce::ValueTree& clockNode)
{
    if (! clockNode.isValid())
        return std::nullopt;

    const auto bpm = numberOf (clockNode, ids::bpm, defaultBpm);

    // A tempo of 0 is a clock that stands still; a text that is no number reads as 0 too. Tempo and length are
    // brought into range before single precision, in which a number past a float's range would be endless.
    if (! std::isfinite (bpm) || bpm <= 0.0)
        return std::nullopt;

    Settings settings;
    settings.periodMs = (int) (60000.0f / (float) juce::jlimit ((double) minimumBpm, (double) maximumBpm, bpm));
    settings.note = wholeNumberOf (clockNode, ids::note, defaultNote);
    settings.velocity = wholeNumberOf (clockNode, ids::velocity, defaultVelocity);
    settings.durationMs = (float) clockDurationMs (numberOf (clockNode, ids::durationMs, defaultDurationMs));
    return settings;
}

//==============================================================================
SystemicProcessor::ClockTimer::ClockTimer (SystemicProcessor& p, int note, int velocity, float duration)
    : processor (p),
      sessionHolder (p.isOwnSessionHolder()),
      noteByte (clockNoteByte (note)),
      velocityByte (clockVelocityByte (velocity)),
      durationMs (clockDurationMs (duration))
{
}

SystemicProcessor::ClockTimer::~ClockTimer()
{
    stopTimer();
    noteOffTimer.stopTimer();
    sendNoteOffIfPending();
}

void SystemicProcessor::ClockTimer::setNote (int note, int velocity, float duration)
{
    noteByte = clockNoteByte (note);
    velocityByte = clockVelocityByte (velocity);
    durationMs = clockDurationMs (duration);
}

void SystemicProcessor::ClockTimer::tick()
{
    // Every peer loads the same CLOCK; the room hears one of them. A bridge keeps no PLUGIN and plays none.
    if (! sessionHolder || ! processor.hasGreatestUuid())
        return;

    // The previous beat's note-off goes first when a beat comes before it was due
    sendNoteOffIfPending();

    const auto note = noteByte.load();
    const auto duration = durationMs.load();
    sendToRoom (juce::MidiMessage (0x90, note, velocityByte.load()));
    noteOffDueAtMs = juce::Time::getMillisecondCounterHiRes() + duration;
    noteOffDue = note;

    noteOffTimer.startTimer (juce::jmax (1, duration));
}

void SystemicProcessor::ClockTimer::noteOffTimerFired()
{
    // The framework counts a timer's first interval from its thread's last wake, which may lie up to 100 ms
    // before the start: a note-off called too soon waits for the rest of its note
    const auto remainingMs = noteOffDueAtMs.load() - juce::Time::getMillisecondCounterHiRes();

    if (remainingMs > 0.0)
    {
        noteOffTimer.startTimer (juce::jmax (1, (int) std::ceil (remainingMs)));
        return;
    }

    noteOffTimer.stopTimer();
    sendNoteOffIfPending();
}

void SystemicProcessor::ClockTimer::sendNoteOffIfPending()
{
    const auto note = noteOffDue.exchange (noNoteOffDue);

    if (note != noNoteOffDue)
        sendToRoom (juce::MidiMessage (0x80, note, 0));
}

void SystemicProcessor::ClockTimer::sendToRoom (const juce::MidiMessage& midi)
{
    const gd_networking::MidiMessage message (midi, processor.getWallClockMs());

    for (const auto& peer : processor.getRoomPeers())
        processor.sendToPeer (message, peer.uuid);

    processor.sendToPeer (message, processor.getOwnUuid());
}

} // namespace gd_touchfield
