#include "Metronome.h"

#include <cmath>

Metronome::PlayHead::PlayHead()
{
    position.setBpm (defaultBpm);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
}

void Metronome::setDefaultTempo (double bpm) noexcept
{
    const auto tempo = std::isfinite (bpm) ? juce::jlimit (minBpm, maxBpm, bpm) : defaultBpm;
    defaultTempo.store (tempo);

    // Until a host gives a tempo of its own, this is the tempo the next block plays at: a project or preset
    // saved again before that block keeps it, rather than the tempo of before
    if (! hostPositionSeen.load())
        currentTempo.store (tempo);
}

void Metronome::update (int numSamples, double sampleRate, juce::AudioPlayHead* hostPlayHead) noexcept
{
    auto& position = playHead.position;
    const auto override = tempoOverride.load();

    if (override > 0.0)
    {
        position.setBpm (override);
        advance (numSamples, sampleRate);
        return;
    }

    if (hostPlayHead != nullptr)
    {
        const auto host = hostPlayHead->getPosition();

        // A tempo that is no number is none: it would make the position no number for good
        if (host.hasValue() && host->getBpm().hasValue() && std::isfinite (*host->getBpm()))
        {
            const auto bpm = *host->getBpm();
            hostPositionSeen.store (true);
            currentTempo.store (bpm);

            if (host->getIsPlaying())
            {
                position = *host;
                return;
            }

            position.setBpm (bpm);
            advance (numSamples, sampleRate);
            return;
        }
    }

    const auto bpm = defaultTempo.load();
    position.setBpm (bpm);
    currentTempo.store (bpm);
    advance (numSamples, sampleRate);
}

void Metronome::followHost (juce::AudioPlayHead* hostPlayHead) noexcept
{
    if (tempoOverride.load() > 0.0 || hostPlayHead == nullptr)
        return;

    const auto host = hostPlayHead->getPosition();

    if (host.hasValue() && host->getBpm().hasValue() && std::isfinite (*host->getBpm()) && host->getIsPlaying())
        playHead.position = *host;
}

juce::AudioPlayHead::PositionInfo Metronome::positionAfter (const juce::AudioPlayHead::PositionInfo& position,
                                                            int numSamples, double sampleRate) noexcept
{
    auto after = position;
    const auto ppq = position.getPpqPosition();
    const auto bpm = position.getBpm();

    if (numSamples > 0 && sampleRate > 0.0 && ppq.hasValue() && bpm.hasValue() && *bpm > 0.0)
        after.setPpqPosition (*ppq + numSamples / sampleRate * (*bpm / 60.0));

    return after;
}

void Metronome::advance (int numSamples, double sampleRate) noexcept
{
    auto& position = playHead.position;

    if (sampleRate <= 0.0)
        return;

    const auto seconds = numSamples / sampleRate;
    const auto samples = position.getTimeInSamples();
    const auto time = position.getTimeInSeconds();
    const auto ppq = position.getPpqPosition();
    const auto bpm = position.getBpm().orFallback (defaultBpm);

    position.setTimeInSamples (samples.hasValue() ? *samples + numSamples : (juce::int64) 0);
    position.setTimeInSeconds (time.hasValue() ? *time + seconds : 0.0);
    position.setIsPlaying (true);

    // Counting goes on from a position that is a number; from any other (a host's that was none, or one run
    // past the largest number) it starts again at 0
    auto newPpq = ppq.hasValue() && std::isfinite (*ppq) ? *ppq + seconds / (60.0 / bpm) : 0.0;

    if (! std::isfinite (newPpq))
        newPpq = 0.0;

    position.setPpqPosition (newPpq);
    position.setPpqPositionOfLastBarStart (std::floor (newPpq / 4.0) * 4.0);
}
