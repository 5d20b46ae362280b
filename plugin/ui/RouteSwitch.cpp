#include "RouteSwitch.h"

#include "BridgeLauncher.h"

#include <core/ApplicationFolders.h>
#include <gd_networking/Diagnostics.h>
#include <gd_networking/NetworkInterface.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <tavoui/CallOut.h>
#include <tavoui/Fonts.h>
#include <tavoui/LayoutIds.h>
#include <tavoui/Theme.h>

namespace
{
    const juce::String logPrefix ("RouteSwitch: ");
    const juce::String helpTitle ("Record your pads as MIDI?");
    const juce::String helpBody ("DAW REC sends your pads through the GLIMMERDOVE bridge to your DAW, which can record them.\n"
                                 "The bridge is a small app installed with TAVO, but it isn't running.");

    constexpr int helpMarginPx = 16;
    constexpr int helpTitleHeightPx = 22;
    constexpr int helpGapPx = 8;
    constexpr int helpStartRowPx = 40;
    constexpr int helpTextWidthPx = 308;
    constexpr int startButtonWidthPx = 240;
    constexpr int startButtonHeightPx = 28;
    constexpr int primaryButtonRole = 2;

    juce::String computerName()
    {
        return juce::SystemStats::getComputerName();
    }

    const juce::String& storedComputerName()
    {
        static const juce::String name = computerName();
        return name;
    }

    juce::String hex (const juce::Uuid& uuid)
    {
        return juce::String::toHexString (uuid.getRawData(), 16, 0);
    }

    /** A loopback address or one of this computer's own */
    bool isThisComputersAddress (const juce::String& address)
    {
        if (address.startsWith ("127.") || address == "::1")
            return true;

        return gd_networking::getLocalIPv4Addresses().contains (address);
    }

    int textHeight (const juce::String& text, int paletteColour)
    {
        return (int) std::ceil (makeBridgeHelpTextLayout (text, paletteColour).getHeight());
    }
}

juce::TextLayout makeBridgeHelpTextLayout (const juce::String& text, int paletteColour)
{
    juce::AttributedString attributed;
    attributed.append (text, tavoui::font (2, false), tavoui::palette[(size_t) paletteColour]);
    attributed.setJustification (juce::Justification::topLeft);

    juce::TextLayout layout;
    layout.createLayout (attributed, (float) helpTextWidthPx, 10000000.0f);
    return layout;
}

//==============================================================================
RouteSwitch::BridgeHelp::BridgeHelp()
{
    startButton.getProperties().set (tavoui::ids::role, primaryButtonRole);
    startButton.onClick = [this] { if (onStart) onStart(); };
    addAndMakeVisible (startButton);
    setSize (widthPx, getPreferredHeight (true));
}

void RouteSwitch::BridgeHelp::setStatus (const juce::String& text, bool showStart)
{
    status = text;
    startButton.setVisible (showStart);
    setSize (widthPx, getPreferredHeight (showStart));
    repaint();
}

int RouteSwitch::BridgeHelp::getPreferredHeight (bool startVisible) const
{
    auto height = helpMarginPx + helpTitleHeightPx + helpGapPx + textHeight (helpBody, 7);

    if (status.isNotEmpty())
        height += helpGapPx + textHeight (status, 6);

    return height + (startVisible ? helpStartRowPx : 0) + helpMarginPx;
}

void RouteSwitch::BridgeHelp::resized()
{
    startButton.setBounds (helpMarginPx, getHeight() - 44, startButtonWidthPx, startButtonHeightPx);
}

void RouteSwitch::BridgeHelp::paint (juce::Graphics& g)
{
    const auto width = std::max (0, getWidth() - 2 * helpMarginPx);
    auto room = std::max (0, getHeight() - 2 * helpMarginPx);
    auto y = helpMarginPx;

    const auto titleHeight = std::min (helpTitleHeightPx, room);
    g.setColour (tavoui::palette[6]);
    g.setFont (tavoui::font (1, true));
    g.drawText (helpTitle, helpMarginPx, y, width, titleHeight, juce::Justification::centredLeft, true);
    room -= titleHeight;
    y += titleHeight;

    const auto drawBlock = [&] (const juce::String& text, int colour)
    {
        const auto gap = std::min (helpGapPx, room);
        room -= gap;
        y += gap;

        const auto layout = makeBridgeHelpTextLayout (text, colour);
        const auto height = std::min (room, (int) std::ceil (layout.getHeight()));
        layout.draw (g, juce::Rectangle<int> (helpMarginPx, y, width, height).toFloat());
        room -= height;
        y += height;
    };

    drawBlock (helpBody, 7);

    if (status.isNotEmpty())
        drawBlock (status, 6);
}

//==============================================================================
RouteSwitch::RouteSwitch (gd_touchfield::SystemicProcessor& p) : processor (p)
{
    labels = { "DIRECT", "DAW REC" };

    // DAW REC is dimmed without a bridge here, but still answers: a click opens the help
    isSegmentEnabled = [this] (int index) { return index == 0 || isBridgeHere(); };
    onSelect = [this] (int index) { segmentClicked (index != 0); };
    launchProgram = [] (const juce::File& program) { return launchDetachedProgram (program); };

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    refresh();
    startTimer (refreshIntervalMs);
}

RouteSwitch::~RouteSwitch()
{
    stopTimer();

    // The help belongs to the switch: left open, its box would stay on the desktop, modal, with a START that
    // reaches nothing
    if (help != nullptr)
        if (auto* box = help->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();

    help = nullptr;
}

juce::File RouteSwitch::getBridgeProgramFile()
{
    return ApplicationFolders::getBridgeProgramFile();
}

bool RouteSwitch::isDaemon() const
{
    return processor.getConnectionMode() == gd_touchfield::SystemicProcessor::daemon;
}

bool RouteSwitch::isBridgeHere() const
{
    const auto& name = storedComputerName();

    for (const auto& uuid : processor.getDaemonUuids())
    {
        if (uuid == processor.getUuid())
            return true;

        // The name is the peer's own say; where it is reached from is not
        if (processor.getContextOf (uuid).hostName == name && isThisComputersAddress (processor.addressOf (uuid).host))
            return true;
    }

    return false;
}

juce::String RouteSwitch::describeRoute() const
{
    const auto name = computerName();
    juce::String text;
    text << "this computer \"" << name << "\", room " << processor.getRoom() << "; ";

    const auto bridges = processor.getDaemonUuids();

    if (bridges.empty())
        return text + "no bridge in the room";

    text << (int) bridges.size() << (bridges.size() == 1 ? " bridge: " : " bridges: ");
    juce::StringArray entries;

    for (const auto& uuid : bridges)
    {
        const auto own = uuid == processor.getUuid();
        const auto host = own ? name : processor.getContextOf (uuid).hostName;
        const auto here = own || (host == name && isThisComputersAddress (processor.addressOf (uuid).host));
        entries.add (hex (uuid).substring (0, 8) + " on \""
                     + (host.isEmpty() ? juce::String ("?") : gd_networking::Diagnostics::receivedText (host)) + "\""
                     + (here ? " (here)" : ""));
    }

    return text + entries.joinIntoString (", ");
}

void RouteSwitch::log (const juce::String& line) const
{
    if (gd_networking::Diagnostics::isEnabled())
        gd_networking::Diagnostics::log (logPrefix + line);
}

void RouteSwitch::setConnectionMode (bool daemon)
{
    // The session layer hears the change and reloads the map, so the refresh below sees the new mode
    auto& map = processor.getMap();
    const juce::String value (daemon ? "DAEMON" : "P2P");

    if (map.getProperty (gd_touchfield::TouchFieldIds::connection).toString() != value)
        map.setProperty (gd_touchfield::TouchFieldIds::connection, value, nullptr);

    refresh();
}

void RouteSwitch::segmentClicked (bool dawRec)
{
    const auto daemon = isDaemon();

    if (dawRec)
    {
        const auto here = isBridgeHere();
        log ("DAW REC clicked (" + describeRoute() + "): "
             + (! here ? "no bridge on this computer, the help opens" : daemon ? "already on" : "turned on"));

        if (! here)
            openBridgeHelp();
        else if (! daemon)
            setConnectionMode (true);

        return;
    }

    log (juce::String ("DIRECT clicked: ") + (daemon ? "DAW REC turned off" : "already DIRECT"));

    if (daemon)
        setConnectionMode (false);
}

void RouteSwitch::openBridgeHelp()
{
    auto content = std::make_unique<BridgeHelp>();
    help = content.get();
    startTimeMs = 0.0;
    content->onStart = [safe = juce::Component::SafePointer<RouteSwitch> (this)]
    {
        if (safe != nullptr)
            safe->startBridge();
    };

    const auto program = getBridgeProgramFile();

    if (program == juce::File() || ! program.existsAsFile())
    {
        log ("DAW REC help: GLIMMERDOVE is not installed at " + program.getFullPathName());
        content->setStatus (installMissingText, false);
    }

    tavoui::showCallOutFor (std::move (content), *this);
}

void RouteSwitch::startBridge()
{
    const auto program = getBridgeProgramFile();
    const auto exists = program != juce::File() && program.existsAsFile();
    const auto launched = exists && launchProgram != nullptr && launchProgram (program);

    log ("DAW REC help: START GLIMMERDOVE -> " + program.getFullPathName()
         + (launched ? ", launched" : program.existsAsFile() ? ", would not launch" : ", not installed"));

    if (launched)
    {
        startTimeMs = juce::Time::getMillisecondCounterHiRes();

        if (help != nullptr)
            help->setStatus (startingText, false);
    }
    else if (help != nullptr)
    {
        help->setStatus (wouldNotStartText, false);
    }
}

void RouteSwitch::timerCallback()
{
    if (help != nullptr && isBridgeHere())
    {
        log ("DAW REC help: the bridge is here (" + describeRoute() + "), DAW REC turned on");
        setConnectionMode (true);

        if (auto* box = help->findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();

        help = nullptr;
    }
    else if (help != nullptr && startTimeMs > 0.0 && juce::Time::getMillisecondCounterHiRes() - startTimeMs > startWatchMs)
    {
        startTimeMs = 0.0;
        log ("DAW REC help: no bridge on this computer " + juce::String (juce::roundToInt (startWatchMs / 1000.0)) + " s after START ("
             + describeRoute() + ")");
        help->setStatus (noAnswerText, true);
    }

    refresh();
}

void RouteSwitch::refresh()
{
    const auto daemon = isDaemon();
    const auto here = isBridgeHere();
    const auto pluginId = processor.getPluginId();
    const auto channel = pluginId >= 0 ? (juce::int64) pluginId + 1 : (juce::int64) -1;
    const auto key = (daemon ? 1 : 0) | (here ? 2 : 0) | ((channel + 1) << 2);

    if (key == routeStateKey)
        return;

    if (routeStateKey != -1)
    {
        if (((key ^ routeStateKey) & 1) != 0)
            log (juce::String ("Connection mode now ") + (daemon ? "DAW REC" : "DIRECT") + " (" + describeRoute() + ")");
        else if (((key ^ routeStateKey) & 2) != 0)
            log (juce::String ("Bridge on this computer ") + (here ? "found" : "gone") + " (" + describeRoute() + ")");
    }

    routeStateKey = key;

    const auto segment = daemon ? 1 : 0;

    if (selected != segment)
        setSelected (segment);

    const auto channelHint = channel < 0 ? juce::String ("Set this track's MIDI input to GLIMMERDOVE.")
                                         : "Set this track's MIDI input to GLIMMERDOVE, channel " + juce::String (channel) + ".";

    if (! daemon)
        setTooltip (juce::String ("DIRECT: your pads play TAVO straight away. DAW REC lets your DAW record them as MIDI")
                    + (here ? "." : " (needs the GLIMMERDOVE bridge: click it)."));
    else if (here)
        setTooltip ("DAW REC: your pads go through your DAW, which can record them as MIDI. " + channelHint);
    else
        setTooltip ("DAW REC is on in this room, but the GLIMMERDOVE bridge isn't running on this computer: your pads "
                    "don't reach this DAW. Click DAW REC to start it.");

    repaint();
}
