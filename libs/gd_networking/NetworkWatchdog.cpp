#include <gd_networking/NetworkWatchdog.h>

#include <algorithm>
#include <utility>

namespace gd_networking
{

void NetworkWatchdog::tick (juce::uint32 now, const Actions& actions)
{
    // While the sockets are being bound again nothing can be judged yet.
    if (awaitingRebind)
        return;

    const auto diagnosis = actions.diagnose();

    if (! diagnosis.needed)
    {
        backoffMs = minBackoffMs;
        return;
    }

    // Unsigned difference: the counter wraps after about 49 days.
    const auto sinceRebind = (juce::int64) (juce::uint32) (now - lastRebindTime);
    const auto waitMs = diagnosis.interfacesChanged ? (juce::int64) minBackoffMs : (juce::int64) backoffMs;

    if (sinceRebind < waitMs)
        return;

    if (actions.log)
        actions.log (diagnosis.reason);

    awaitingRebind = true;
    actions.rebind (diagnosis.interfacesChanged);
}

void NetworkWatchdog::rebindFinished (const NetworkDiagnosis& after)
{
    if (! std::exchange (awaitingRebind, false))
        return;

    if (after.needed && ! after.interfacesChanged)
        backoffMs = std::min (2 * backoffMs, maxBackoffMs);
    else
        backoffMs = minBackoffMs;
}

} // namespace gd_networking
