/*
 * Keeps running timing figures per row and a ring of the latest slow operations, and renders both
 * as text. Both recording calls go through addSample, which touches only atomics, so threads add
 * samples without a lock; record also stores durations that reach the stall threshold in the ring,
 * under ringLock. getText loads the atomics one by one and copies the ring through
 * getRecentStalls, so a report made while others record is not a single snapshot.
 */
#include <gd_networking/TcpSocketStatistics.h>

#include <cmath>
#include <cstdio>

namespace gd_networking
{

namespace
{
    // Indexed by the row constants, so the order here must follow theirs.
    const char* const rowLabels[] = { "connect", "write", "read", "queue latency", "TCP loop pass" };
    constexpr int labelWidth = 14;

    juce::String oneDecimal (double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.1f", value);
        return text;
    }

    juce::String rightAligned (const juce::String& text, int width)
    {
        return text.length() >= width ? text : juce::String::repeatedString (" ", width - text.length()) + text;
    }

    juce::String leftAligned (const juce::String& text, int width)
    {
        return text.length() >= width ? text : text + juce::String::repeatedString (" ", width - text.length());
    }

    // Rounds to the nearest microsecond: 0.0006 ms gives 0.6 + 0.5 = 1.1, stored as 1.
    juce::uint64 toMicros (double durationMs) noexcept
    {
        // Negated so that NaN, for which > is false, gives 0 just as zero and negative durations
        // do.
        if (! (durationMs > 0.0))
            return 0;

        const auto micros = durationMs * 1000.0 + 0.5;

        // As a double this literal is 2^64; casting that or more would be undefined, so the result
        // saturates.
        if (micros >= 18446744073709551615.0)
            return std::numeric_limits<juce::uint64>::max();

        return (juce::uint64) micros;
    }

    juce::String longDateTime (juce::int64 ms)
    {
        const juce::Time t (ms);
        // Hour 0 gives 12am, 12 gives 12pm and 13 gives 1pm.
        const auto hour12 = t.getHours() % 12 == 0 ? 12 : t.getHours() % 12;
        const auto two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };

        return juce::String (t.getDayOfMonth()) + " " + t.getMonthName (true) + " " + juce::String (t.getYear()) + " "
             + juce::String (hour12) + ":" + two (t.getMinutes()) + ":" + two (t.getSeconds())
             + (t.getHours() < 12 ? "am" : "pm");
    }
}

TcpSocketStatistics::TcpSocketStatistics (WallClock clock)
    : wallClock (std::move (clock))
{
    since = wallClock ? wallClock() : juce::Time::currentTimeMillis();
    // Full size from the start, so that record can assign to a slot by index.
    ring.resize ((size_t) stallRingSize);
}

void TcpSocketStatistics::addSample (int row, double durationMs, bool ok)
{
    auto& r = rows[(size_t) row];
    const auto micros = toMicros (durationMs);

    r.count.fetch_add (1, std::memory_order_relaxed);
    r.totalMicros.fetch_add (micros, std::memory_order_relaxed);

    if (! ok)
        r.failed.fetch_add (1, std::memory_order_relaxed);

    auto seen = r.maxMicros.load (std::memory_order_relaxed);

    // A failed exchange reloads seen: if 800 is to replace 500 but another thread stores 900
    // first, the loop ends and 900 stays.
    while (micros > seen && ! r.maxMicros.compare_exchange_weak (seen, micros, std::memory_order_relaxed))
    {
    }
}

void TcpSocketStatistics::record (int row, const Address& address, double durationMs, bool ok)
{
    // Loop passes are turned away here; they come through recordLoopPass and so never enter the
    // stall ring.
    if (row < connectRow || row > queueLatencyRow)
        return;

    addSample (row, durationMs, ok);

    if (durationMs < stallThresholdMs)
        return;

    stallCount.fetch_add (1, std::memory_order_relaxed);

    Stall stall;
    stall.timeMs = wallClock ? wallClock() : juce::Time::currentTimeMillis();
    stall.row = row;
    stall.host = address.host;
    stall.port = address.port;
    stall.durationMs = durationMs;
    stall.ok = ok;

    // Taken only once the stall is filled in, so the clock call and the host copy don't hold up
    // other threads.
    std::lock_guard<std::mutex> guard (ringLock);
    ring[(size_t) nextIndex] = std::move (stall);
    nextIndex = (nextIndex + 1) % stallRingSize;
    held = juce::jmin (held + 1, stallRingSize);
    ++pushed;
}

void TcpSocketStatistics::recordLoopPass (double durationMs)
{
    addSample (loopPassRow, durationMs, true);
}

std::vector<TcpSocketStatistics::Stall> TcpSocketStatistics::getRecentStalls() const
{
    std::lock_guard<std::mutex> guard (ringLock);
    std::vector<Stall> copy;
    copy.reserve ((size_t) held);

    // Starts at the oldest entry, held slots behind nextIndex; adding the size keeps the index
    // from going negative. With a size of 4, nextIndex 1 and held 4, the slots read are 1, 2, 3,
    // 0.
    for (int i = 0; i < held; ++i)
        copy.push_back (ring[(size_t) ((nextIndex + stallRingSize + i - held) % stallRingSize)]);

    return copy;
}

juce::String TcpSocketStatistics::getText() const
{
    juce::StringArray lines;
    lines.add (juce::String::repeatedString (" ", labelWidth) + "    count    avg ms    max ms  failed");

    for (int row = connectRow; row <= loopPassRow; ++row)
    {
        const auto& r = rows[(size_t) row];
        const auto count = r.count.load();
        const auto totalMs = (double) r.totalMicros.load() / 1000.0;
        const auto maxMs = (double) r.maxMicros.load() / 1000.0;
        const auto average = count == 0 ? 0.0 : totalMs / (double) count;

        auto line = leftAligned (rowLabels[row], labelWidth)
                  + rightAligned (juce::String (count), 9)
                  + rightAligned (oneDecimal (average), 10)
                  + rightAligned (oneDecimal (maxMs), 10);

        // recordLoopPass passes ok as true each time, so this row has no failures to show.
        if (row != loopPassRow)
            line += rightAligned (juce::String (r.failed.load()), 8);

        lines.add (line);
    }

    lines.add ("stalls >= " + oneDecimal (stallThresholdMs) + " ms: " + juce::String (stallCount.load()));

    auto text = "TCP stats since " + longDateTime (since) + "\n" + lines.joinIntoString ("\n") + "\n";
    const auto stalls = getRecentStalls();

    if (! stalls.empty())
    {
        text << "\nrecent stalls (oldest first):\n";

        for (const auto& s : stalls)
        {
            const juce::Time t (s.timeMs);
            text << t.formatted ("%H:%M:%S") << "." << juce::String (t.getMilliseconds()).paddedLeft ('0', 3)
                 << " " << rowLabels[s.row] << " " << Address (s.host, s.port).toString()
                 << " " << oneDecimal (s.durationMs) << " ms" << (s.ok ? "" : " (failed)") << "\n";
        }
    }

    return text;
}

} // namespace gd_networking
