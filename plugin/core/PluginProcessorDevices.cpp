// What is shown where: instruments hidden from the play surface, the devices that show the touch field, and the
// viewports of those devices in the session map.

#include "PluginProcessor.h"

#include <core/Identifiers.h>
#include <gd_touchfield/CanonicalOrder.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <model/Quantizers.h>

#include <set>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // This property marks a viewport that updateDeviceViewports placed and may move again. A
    // viewport without it counts as placed by the user and is left alone.
    const juce::Identifier autoPlaced { "auto" };
    const juce::String companionProgram { "Fingerloom" };
    const juce::String defaultDeviceName { "Device" };

    constexpr float unsnappedStep = 0.1f;
    // Width over height for a device that reports no size: 0.5 is a surface twice as tall as it is
    // wide.
    constexpr float defaultAspect = 0.5f;
    constexpr float minimumAspect = 0.1f;
    constexpr double ratioTolerance = 0.01;
    // Measured in steps, not in map units: a size that rounding error lifts just past a whole
    // step, such as 12.00001 steps, still counts as 12 and does not grow to 13.
    constexpr double stepSlack = 0.0001;
    constexpr float defaultPadSize = 0.1f;

    std::optional<juce::Uuid> parseUuid (const juce::String& text)
    {
        // 32 characters is the plain hex form and 36 the form with four dashes. juce::Uuid would
        // turn other text into some id as well, so unreadable text has to be stopped before it
        // gets there.
        if (text.length() != 32 && text.length() != 36)
            return std::nullopt;

        if (! text.removeCharacters ("-").containsOnly ("0123456789abcdefABCDEF"))
            return std::nullopt;

        return juce::Uuid (text);
    }

    bool sameUuid (const juce::var& value, const juce::Uuid& uuid)
    {
        // Comparing parsed ids makes dashes and letter case irrelevant. A value that cannot be
        // parsed equals no id, not even the null one.
        const auto parsed = parseUuid (value.toString());
        return parsed.has_value() && *parsed == uuid;
    }

    /** Joins a rectangle into a union in which an empty rectangle adds nothing and replaces an empty union */
    juce::Rectangle<float> unite (juce::Rectangle<float> all, juce::Rectangle<float> more)
    {
        if (more.getWidth() <= 0.0f || more.getHeight() <= 0.0f)
            return all;

        if (all.getWidth() <= 0.0f || all.getHeight() <= 0.0f)
            return more;

        return all.getUnion (more);
    }
}

//==============================================================================
bool PluginProcessor::isInstrumentHidden (const juce::String& instrumentId)
{
    // Hidden means that the group has at least one pad and that each of its pads has visible set
    // to false. An unknown instrument, or a group without pads, is not hidden.
    const auto group = PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId);
    bool sawPad = false;

    for (const auto& child : group)
    {
        if (! child.hasType (ids::PAD))
            continue;

        // A missing property means visible, and one visible pad is enough to show the instrument.
        if (! child.hasProperty (ids::visible) || (bool) child[ids::visible])
            return false;

        sawPad = true;
    }

    return sawPad;
}

void PluginProcessor::setInstrumentHidden (const juce::String& instrumentId, bool hide)
{
    auto group = PlaygroundModel::findInstrumentGroup (getOwnPlugin(), instrumentId);

    if (! group.isValid())
        return;

    // All pads change within one named transaction, so a single undo brings the whole instrument
    // back.
    performSessionEdit (hide ? "Hide instrument" : "Show instrument", [&]
    {
        for (auto child : group)
        {
            if (! child.hasType (ids::PAD))
                continue;

            // Showing removes the property instead of writing true, which returns the pad to the
            // default that isInstrumentHidden reads as visible.
            if (hide)
                child.setProperty (ids::visible, false, &undoManager);
            else
                child.removeProperty (ids::visible, &undoManager);
        }
    });
}

//==============================================================================
std::vector<PluginProcessor::DeviceInfo> PluginProcessor::getConnectedDevices()
{
    std::vector<DeviceInfo> devices;

    for (const auto& [uuid, version] : getMetPeers())
    {
        const auto context = getContextOf (uuid);

        // A peer whose name contains the companion program's is a device itself. Any other peer
        // only contributes the external devices it has reported.
        if (version.name.contains (companionProgram))
        {
            DeviceInfo device;
            device.peerUuid = uuid;
            device.name = context.hostName.isNotEmpty() ? context.hostName : version.name;
            // An aspect of 0 means unknown. The casts come before the division, as 3 / 4 in ints
            // would give 0.
            device.aspect = context.width > 0 && context.height > 0 ? (float) context.width / (float) context.height : 0.0f;

            const auto ownAddress = addressOf (uuid).host;

            // A peer can have several paths, so only one at the address that addressOf gives for
            // it can mark the device as USB.
            for (const auto& path : getPathsTo (uuid))
                if (path.address == ownAddress && path.isUsbLike())
                    device.usb = true;

            devices.push_back (device);
            continue;
        }

        std::vector<gd_touchfield::ExternalDevice> reported;

        {
            // The list is copied so that the lock is held for the lookup alone, not while the
            // entries are built.
            const juce::ScopedLock lock (externalDevicesLock);

            if (const auto found = externalDevices.find (uuid); found != externalDevices.end())
                reported = found->second;
        }

        if (reported.empty())
            continue;

        const auto via = version.name + (context.hostName.isNotEmpty() ? " on " + context.hostName : juce::String());

        for (const auto& external : reported)
        {
            DeviceInfo device;
            // The id is the device's own, not that of the peer reporting it, so a device listed by
            // two peers appears twice here under one id.
            device.peerUuid = external.deviceId;
            device.name = external.name.isNotEmpty() ? external.name : external.fallbackName;
            device.aspect = external.aspectWidth > 0 && external.aspectHeight > 0
                                ? (float) external.aspectWidth / (float) external.aspectHeight : 0.0f;
            device.via = via;
            devices.push_back (device);
        }
    }

    return devices;
}

std::vector<PluginProcessor::DeviceInfo> PluginProcessor::getKnownDevices()
{
    // Fetched before knownDevicesLock is taken, so that externalDevicesLock is never requested
    // here while the other is held.
    const auto connected = getConnectedDevices();
    const juce::ScopedLock lock (knownDevicesLock);

    for (const auto& device : connected)
    {
        auto known = knownDevices.getChildWithProperty (DeviceIds::peerUuid, device.peerUuid.toString());

        if (! known.isValid())
        {
            known = juce::ValueTree (DeviceIds::KNOWN_DEVICE);
            known.setProperty (DeviceIds::peerUuid, device.peerUuid.toString(), nullptr);
            knownDevices.appendChild (known, nullptr);
        }

        // An empty name or via leaves the stored one in place, so a device keeps its last known
        // label after it disconnects.
        if (device.name.isNotEmpty())
            known.setProperty (DeviceIds::name, device.name, nullptr);

        if (device.via.isNotEmpty())
            known.setProperty (DeviceIds::via, device.via, nullptr);
    }

    std::vector<DeviceInfo> result;

    for (const auto& known : knownDevices)
    {
        DeviceInfo device;
        device.peerUuid = parseUuid (known[DeviceIds::peerUuid].toString()).value_or (juce::Uuid::null());
        device.name = known[DeviceIds::name].toString();
        device.via = known[DeviceIds::via].toString();

        for (const auto& live : connected)
        {
            // Both sides are toString() forms, as stored above. A device listed by two peers
            // matches twice, and the later listing decides usb and any via it has.
            if (live.peerUuid.toString() != known[DeviceIds::peerUuid].toString())
                continue;

            device.connected = true;
            device.usb = live.usb;

            if (live.via.isNotEmpty())
                device.via = live.via;
        }

        result.push_back (device);
    }

    return result;
}

void PluginProcessor::forgetDevice (const juce::Uuid& peerUuid)
{
    const juce::ScopedLock lock (knownDevicesLock);
    // A device that is still connected is added again by the next getKnownDevices call.
    knownDevices.removeChild (knownDevices.getChildWithProperty (DeviceIds::peerUuid, peerUuid.toString()), nullptr);
}

//==============================================================================
juce::Rectangle<float> PluginProcessor::getTouchFieldBounds()
{
    juce::Rectangle<float> all;
    bool found = false;

    // Goes down through every peer's PLUGIN and any nested GROUP. Pad coordinates are used as
    // stored, with no group offset added, and hidden pads count too.
    std::function<void (const juce::ValueTree&)> walk = [&] (const juce::ValueTree& node)
    {
        for (const auto& child : node)
        {
            if (child.hasType (ids::PAD))
            {
                const juce::Rectangle<float> pad ((float) child.getProperty (ids::x, 0.0), (float) child.getProperty (ids::y, 0.0),
                                                  (float) child.getProperty (ids::width, defaultPadSize),
                                                  (float) child.getProperty (ids::height, defaultPadSize));
                all = found ? unite (all, pad) : pad;
                found = true;
            }
            else if (child.hasType (ids::PLUGIN) || child.hasType (ids::GROUP))
            {
                walk (child);
            }
        }
    };

    walk (getMap().getChildWithName (ids::TOUCHFIELD));

    if (found && all.getWidth() > 0.0f && all.getHeight() > 0.0f)
        return all;

    // With no pads, or none that has an area, the unit square stands in, so callers always get a
    // size above zero.
    return { 0.0f, 0.0f, 1.0f, 1.0f };
}

void PluginProcessor::setDeviceViewport (const juce::Uuid& peerUuid, juce::Rectangle<float> area, const juce::String& name,
                                         bool automatic)
{
    // A pad that a peer put beyond float's range gives a fit of infinities: the room's map keeps what it has
    if (! area.isFinite())
        return;

    auto viewports = getOrCreateViewports();
    juce::ValueTree viewport;

    for (const auto& child : viewports)
    {
        if (child.hasType (ids::VIEWPORT) && sameUuid (child[ids::peerUuid], peerUuid))
        {
            viewport = child;
            break;
        }
    }

    // The new node gets its id before it joins the map, so listeners never see a viewport without
    // one. The null undo manager here and below keeps viewport changes out of the user's undo
    // history.
    if (! viewport.isValid())
    {
        viewport = juce::ValueTree (ids::VIEWPORT);
        viewport.setProperty (ids::peerUuid, peerUuid.toString(), nullptr);
        gd_touchfield::addChildInCanonicalOrder (viewports, viewport, nullptr);
    }

    viewport.setProperty (ids::x, area.getX(), nullptr);
    viewport.setProperty (ids::y, area.getY(), nullptr);
    viewport.setProperty (ids::width, area.getWidth(), nullptr);
    viewport.setProperty (ids::height, area.getHeight(), nullptr);

    if (name.isNotEmpty())
        viewport.setProperty (ids::name, name, nullptr);

    if (automatic)
        viewport.setProperty (autoPlaced, true, nullptr);
    else
        viewport.removeProperty (autoPlaced, nullptr);
}

void PluginProcessor::updateDeviceViewports (bool force)
{
    if (! hasPlaceInRoom())
        return;

    const auto viewports = getMap().getChildWithName (ids::VIEWPORTS);
    // Depends on pads alone, so the viewports written in the loop cannot shift the fit of later
    // devices.
    const auto bounds = getTouchFieldBounds();
    auto step = (double) snapGridStep.load();

    if (step <= 0.0)
        step = unsnappedStep;

    // A device that two peers list gets one fit, that of its first listing: one for each would undo the one
    // before it at every call
    std::set<juce::Uuid> fitted;

    for (const auto& device : getConnectedDevices())
    {
        if (! fitted.insert (device.peerUuid).second)
            continue;

        const auto ratio = device.aspect > 0.0f ? (double) device.aspect : (double) defaultAspect;

        juce::ValueTree viewport;

        for (const auto& child : viewports)
        {
            if (child.hasType (ids::VIEWPORT) && sameUuid (child[ids::peerUuid], device.peerUuid))
            {
                viewport = child;
                break;
            }
        }

        if (viewport.isValid())
        {
            // A viewport the user placed stays where it is
            if (! (bool) viewport.getProperty (autoPlaced, false))
                continue;

            const auto width = (double) viewport.getProperty (ids::width, 1.0);
            const auto height = (double) viewport.getProperty (ids::height, 1.0);
            const auto current = height > 0.0 ? width / height : 0.0;

            // Without force, an automatic viewport is refitted only when the device reports an
            // aspect that differs from the stored one: 0.5 against 0.75 refits, 0.5 against 0.505
            // does not. Moved pads alone change nothing until a call with force.
            if (! force && (device.aspect <= 0.0f || std::abs (current - ratio) <= ratioTolerance))
                continue;
        }

        // Adds a margin of one step on each side of the pads.
        const auto w0 = (double) bounds.getWidth() + 2.0 * step;
        const auto h0 = (double) bounds.getHeight() + 2.0 * step;
        const auto r = juce::jmax (ratio, (double) minimumAspect);
        double w, h;

        // The side that limits the fit is rounded up to whole steps and the other follows from the
        // ratio, so all pads fit. With 1 x 1 bounds and step 0.1, both w0 and h0 are 1.2. Ratio
        // 0.5 gives 2.4 >= 1.2, so w is 1.2 and h 2.4; ratio 2 gives 0.6, so h is 1.2 and w 2.4.
        if (w0 / r >= h0)
        {
            w = std::ceil (w0 / step - stepSlack) * step;
            h = w / r;
        }
        else
        {
            h = std::ceil (h0 / step - stepSlack) * step;
            w = h * r;
        }

        // Centred on the pads, so the corner need not lie on the grid: in the example with ratio
        // 0.5, x is 0.5 - 0.6 = -0.1 and y is 0.5 - 1.2 = -0.7.
        const auto x = (double) bounds.getCentreX() - w / 2.0;
        const auto y = (double) bounds.getCentreY() - h / 2.0;

        setDeviceViewport (device.peerUuid, { (float) x, (float) y, (float) w, (float) h },
                           device.name.isNotEmpty() ? device.name : defaultDeviceName, true);
    }
}
