#include "SystemicProcessorClockTimer.h"

namespace gd_touchfield
{

namespace
{
    juce::uint8 clockVelocity (int velocity)
    {
        // Single precision, halves to even, as the beats of every other instance are made
        return (juce::uint8) juce::jlimit (0.0f, 127.0f, std::nearbyint ((float) velocity / 127.0f * 127.0f));
    }
}

SystemicProcessor::ClockTimer::ClockTimer (SystemicProcessor& p, int note, int velocity, float duration)
    : processor (p),
      noteOn (juce::MidiMessage (0x90, note & 0x7F, clockVelocity (velocity))),
      noteOff (juce::MidiMessage (0x80, note & 0x7F, 0)),
      durationMs (std::isfinite (duration) ? (int) juce::jlimit (0.0f, 60000.0f, duration) : 0)
{
}

SystemicProcessor::ClockTimer::~ClockTimer()
{
    stopTimer();
    noteOffTimer.stopTimer();
    sendNoteOffIfPending();
}

void SystemicProcessor::ClockTimer::tick()
{
    if (! processor.playsTheClock())
        return;

    // The previous beat's note-off goes first when a beat comes before it was due
    sendNoteOffIfPending();
    sendToRoom (noteOn);
    noteOffPending = true;

    noteOffTimer.startTimer (juce::jmax (1, durationMs));
}

void SystemicProcessor::ClockTimer::sendNoteOffIfPending()
{
    if (noteOffPending.exchange (false))
        sendToRoom (noteOff);
}

void SystemicProcessor::ClockTimer::sendToRoom (const juce::MidiMessage& midi)
{
    const gd_networking::MidiMessage message (midi, processor.getWallClockMs());

    for (const auto& peer : processor.getRoomPeers())
        processor.sendToPeer (message, peer.uuid);

    processor.sendToPeer (message, processor.getOwnUuid());
}

} // namespace gd_touchfield
