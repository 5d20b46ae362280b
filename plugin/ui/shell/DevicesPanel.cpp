/*
 * Keeps a page of companion devices in step with the processor and the viewport overlay. A timer
 * drives refresh(), which fetches the device list, works out who connected or dropped since the
 * last pass, may move the selection, and lays the page out again only when a text signature of its
 * state has changed. selectDevice() hands the selection to the overlay and calls rebuildRows(),
 * which deletes the old Row objects and makes new ones. Clicks inside a row are therefore posted
 * to the message queue with a weak reference to the panel, because handling them directly would
 * destroy the row that is still running.
 */
#include "DevicesPanel.h"

#include <tavoui/Fonts.h>
#include <tavoui/Icons.h>
#include <tavoui/Layout.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

#include <cmath>

namespace
{
    constexpr int dawRecLineHeightPx = 30;
    constexpr int titleHeightPx = 16;
    constexpr int buttonHeightPx = 28;
    constexpr int forgetMenuItemId = 1;

    constexpr int rowHeightPx = 34;
    constexpr int selectedRowHeightPx = 72;
    // Must hold the selected height plus the FORGET button: the button starts at 72 and is 22
    // high, so it ends at 94 and leaves 8 px below.
    constexpr int forgetRowHeightPx = 102;
    constexpr int rowClickDepthPx = 28;     // below this a selected row's text is not a click target
    constexpr juce::uint32 connectedIconColour = 0xff5fd68a;

    constexpr int installDefaultWidthPx = 240;
    constexpr int installGapPx = 12;
    constexpr int smallestCodePx = 40;
    constexpr int largestCodePx = 120;
    constexpr int badgeWidthUnits = 479;    // a store badge's proportions
    constexpr int badgeHeightUnits = 142;

    // Lays the text out off screen to count its wrapped lines. Width is raised to at least 1, and
    // the result is never less than one line of the font. Heights are rounded up so the last line
    // is not cut.
    int wrappedTextHeight (const juce::String& text, int width, int sizeIndex)
    {
        const auto font = tavoui::font (sizeIndex, false);
        juce::AttributedString s;
        s.append (text, font);
        juce::TextLayout layout;
        layout.createLayout (s, (float) juce::jmax (1, width));
        return juce::jmax ((int) std::ceil (layout.getHeight()), (int) std::ceil (font.getHeight()));
    }

    /** A stand-in scan code: the three finder squares of a matrix code and a module pattern hashed from the text.
        It identifies the store entry visually; the installer's help page carries the links themselves. */
    void paintCodePattern (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
    {
        constexpr int modules = 25;
        const auto side = juce::jmin (area.getWidth(), area.getHeight());
        const auto box = area.withSizeKeepingCentre (side, side);
        const auto m = side / (float) modules;

        g.setColour (juce::Colours::white);
        g.fillRect (box);
        g.setColour (juce::Colours::black);

        // Seeding from the text makes the pattern repeatable: the same text gives the same modules
        // on every repaint, while different texts normally differ.
        auto hash = (juce::uint32) text.hashCode();
        // Each zone is a 7-module finder square plus the blank outer module beside it: x < 8
        // covers columns 0 to 7, while the finder itself fills 1 to 7.
        const auto inFinder = [] (int x, int y) { return (x < 8 && y < 8) || (x >= modules - 8 && y < 8) || (x < 8 && y >= modules - 8); };

        for (int y = 1; y < modules - 1; ++y)
        {
            for (int x = 1; x < modules - 1; ++x)
            {
                // Advanced for finder cells too, so a module's colour depends only on the text and
                // its position. The test below reads bit 28 because the lowest bit of this
                // recurrence merely alternates: multiplier and increment are both odd.
                hash = hash * 1664525u + 1013904223u;

                if (! inFinder (x, y) && (hash >> 28) % 2 == 1)
                    g.fillRect (box.getX() + (float) x * m, box.getY() + (float) y * m, m, m);
            }
        }

        // Nested squares of 7, 5 and 3 modules make the black, white, black rings. The colour must
        // be back to black at the end of each pass, since the next corner's outer square is filled
        // without setting it.
        for (const auto& corner : { juce::Point<int> (1, 1), juce::Point<int> (modules - 8, 1), juce::Point<int> (1, modules - 8) })
        {
            const auto at = juce::Point<float> (box.getX() + (float) corner.x * m, box.getY() + (float) corner.y * m);
            g.fillRect (at.x, at.y, 7.0f * m, 7.0f * m);
            g.setColour (juce::Colours::white);
            g.fillRect (at.x + m, at.y + m, 5.0f * m, 5.0f * m);
            g.setColour (juce::Colours::black);
            g.fillRect (at.x + 2.0f * m, at.y + 2.0f * m, 3.0f * m, 3.0f * m);
        }
    }

    void paintStoreBadge (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& small, const juce::String& large)
    {
        // Full width is kept and the height follows from the 479:142 proportion, unless the area
        // is lower than that. A width of 120 asks for about 35.6.
        const auto h = juce::jmin (area.getHeight(), area.getWidth() * (float) badgeHeightUnits / (float) badgeWidthUnits);
        const auto badge = area.withSizeKeepingCentre (area.getWidth(), h);

        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (badge, h * 0.18f);
        g.setColour (juce::Colour (0xffa6a6a6));
        g.drawRoundedRectangle (badge.reduced (0.5f), h * 0.18f, 1.0f);
        g.setColour (juce::Colours::white);

        const auto text = badge.reduced (h * 0.12f, h * 0.08f);
        g.setFont (tavoui::font (3, false).withHeight (juce::jmax (1.0f, text.getHeight() * 0.32f)));
        g.drawFittedText (small, text.withHeight (text.getHeight() * 0.35f).toNearestInt(), juce::Justification::centred, 1);
        g.setFont (tavoui::font (3, true).withHeight (juce::jmax (1.0f, text.getHeight() * 0.6f)));
        g.drawFittedText (large, text.withTrimmedTop (text.getHeight() * 0.35f).toNearestInt(), juce::Justification::centred, 1);
    }
}

//==============================================================================
DevicesPanel::DevicesPanel (PluginProcessor& p, ViewportOverlay& o)
    : processor (p), overlay (o)
{
    using namespace tavoui;

    frame (*this).column().gap (2).flushEdges (Edge::top);

    place (*this, dawRecBox).height (fitSize);
    frame (dawRecBox).column().gap (3).flushEdges (Edge::top);
    dawRecBox.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area) { paintPanelBackground (g, area, false, true); };
    place (dawRecBox, dawRecLine).width (fillSize).height (fixedSize (dawRecLineHeightPx));
    dawRecLine.setInterceptsMouseClicks (false, false);
    dawRecLine.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintDawRecLine (g, area); };
    // Hidden until refresh() finds DAW REC with a valid plugin id. The background of devicesBox
    // asks for this visibility each time it paints, so the two boxes stay matched.
    dawRecBox.setVisible (false);

    place (*this, devicesBox);
    frame (devicesBox).column().gap (3);
    devicesBox.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintPanelBackground (g, area, dawRecBox.isVisible(), true); };

    place (devicesBox, innerColumn);
    frame (innerColumn).column().gap (2).flush (true);

    place (innerColumn, titleLine).width (fillSize).height (fixedSize (titleHeightPx));
    titleLine.setInterceptsMouseClicks (false, false);
    titleLine.onPaint = [] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (palette[8]);
        g.setFont (font (3, true).withExtraKerningFactor (0.16f));
        g.drawText ("FINGERLOOM DEVICES", area, juce::Justification::centredLeft, true);
    };

    place (innerColumn, hintLine).width (fillSize).height (fixedSize (titleHeightPx));
    hintLine.setInterceptsMouseClicks (false, false);
    hintLine.onPaint = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintHint (g, area); };

    place (innerColumn, scroller);
    frame (listColumn).column().gap (2).flush (true);
    scroller.setViewedComponent (&listColumn, false);

    place (*this, closeButton).width (fillSize).height (fixedSize (buttonHeightPx)).role (1);
    closeButton.setTooltip ("Back to EDIT (Esc)");
    closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };

    FrameRef (&connectButton).role (2).smallText();
    connectButton.setTooltip ("Show how to install the Fingerloom app on a phone or tablet");
    connectButton.onClick = [this]
    {
        // Rebuilding directly inside this click works because connectButton is a member of the
        // panel, not one of the rows that rebuildRows() deletes.
        installShown = ! installShown;
        rebuildRows();
    };

    // Runs before the timer so the first state is in place at once. This first pass selects
    // nothing and sends no notice: initialised and noticeArmed are still false, and it builds no
    // rows because shown is false.
    refresh();
    startTimer (timerIntervalMs);
}

DevicesPanel::~DevicesPanel()
{
    stopTimer();
}

//==============================================================================
juce::int64 DevicesPanel::ownChannel() const
{
    // Channels count from 1, so id 0 gives channel 1. A negative id means none is assigned and
    // gives -1, which callers test with ch > 0. Widening comes before the addition so the largest
    // int cannot overflow.
    const auto id = processor.getPluginId();
    return id >= 0 ? (juce::int64) id + 1 : -1;
}

bool DevicesPanel::isDawRec() const
{
    return processor.getConnectionMode() == gd_touchfield::SystemicProcessor::daemon;
}

juce::String DevicesPanel::dawRecInstruction() const
{
    return "In your DAW, set this track's MIDI input to GLIMMERDOVE, channel " + juce::String (ownChannel()) + ".";
}

// Compares mode and channel with the previous refresh and sends a notice only on a change. Until
// armed it only records a baseline: an instance starting in DAW REC at channel -1 stays unarmed,
// and when channel 3 arrives that becomes the baseline without a notice.
void DevicesPanel::updateDawRecNotice()
{
    const auto dawRec = isDawRec();
    const auto ch = ownChannel();

    if (! noticeArmed)
    {
        // An instance that starts in DAW REC without a channel waits for one, and names none it starts with
        if (ch <= 0 && dawRec)
            return;

        noticeArmed = true;
        lastChannel = ch;
        lastWasDawRec = dawRec;
        return;
    }

    // The short text is for a channel that moved within DAW REC, such as 3 to 5. Entering DAW REC,
    // or regaining a channel after having none, takes the else branch with the full instruction.
    if (dawRec && ch > 0 && onNotice != nullptr)
    {
        if (lastWasDawRec && lastChannel > 0)
        {
            if (ch != lastChannel)
                onNotice ("This track's channel is now " + juce::String (ch) + ": set its MIDI input in your DAW to GLIMMERDOVE, channel "
                          + juce::String (ch) + ".");
        }
        else
        {
            onNotice ("DAW REC: " + dawRecInstruction());
        }
    }

    // Updated even when nothing was sent, so a change that occurs while onNotice is unset is
    // dropped rather than announced later.
    lastChannel = ch;
    lastWasDawRec = dawRec;
}

void DevicesPanel::refresh()
{
    auto fresh = processor.getKnownDevices();

    // Flattens whatever should trigger a new layout into one string: identity, name, link type and
    // relay for each device, whether the overlay has a frame for it, then the mode, the presence
    // of daemons and the channel. A new property that the rows display must be added here, or a
    // change to it will not reach the page.
    juce::String newSignature;

    for (const auto& d : fresh)
        newSignature << d.peerUuid.toString() << "|" << d.name << "|" << (d.connected ? 1 : 0) << (d.usb ? 1 : 0) << "|" << d.via
                     << "|" << (overlay.findViewport (d.peerUuid).isValid() ? 1 : 0) << ";";

    newSignature << (isDawRec() ? 1 : 0) << (processor.getDaemonUuids().empty() ? 0 : 1) << "ch" << ownChannel();

    updateDawRecNotice();
    devices = std::move (fresh);

    // The overlay names a frame it creates for a selection below from this list
    overlay.devices = devices;

    // Which devices connected since the last refresh, in list order; the later one is the newest
    std::set<juce::String> nowConnected;
    juce::String newest;

    for (const auto& d : devices)
    {
        if (! d.connected)
            continue;

        const auto id = d.peerUuid.toString();
        nowConnected.insert (id);

        // Absent from the previous refresh's set means the device has just connected.
        if (connectedSet.count (id) == 0)
        {
            if (std::find (connectionOrder.begin(), connectionOrder.end(), id) == connectionOrder.end())
                connectionOrder.push_back (id);

            // Devices already connected at the first refresh are recorded but do not take the
            // selection; only later arrivals do.
            if (initialised)
                newest = id;
        }
    }

    // Drops disconnected devices while keeping the others in order of arrival. A device that comes
    // back is therefore appended at the end as the most recent.
    connectionOrder.erase (std::remove_if (connectionOrder.begin(), connectionOrder.end(),
                                           [&] (const juce::String& id) { return nowConnected.count (id) == 0; }),
                           connectionOrder.end());

    const auto selectedId = selected.toString();
    // True only when the selected device was connected at the last refresh and is not now. Picking
    // a device that is already offline does not count, so it stays selected. This must be worked
    // out before connectedSet is overwritten on the next line.
    const auto lostSelection = ! selected.isNull() && connectedSet.count (selectedId) > 0 && nowConnected.count (selectedId) == 0;
    connectedSet = std::move (nowConnected);
    initialised = true;

    if (newest.isNotEmpty())
    {
        // A new connection closes the install card. Clearing the signature forces the layout step
        // below, as the new one always contains at least "ch" and so cannot match. A selected
        // device that reconnects keeps its selection and just gets a fresh row.
        installShown = false;
        signature = {};

        if (newest != selectedId)
            selectDevice (juce::Uuid (newest));
    }
    else if (lostSelection && ! connectionOrder.empty())
    {
        // Falls back to the latest arrival still connected: with A, B, C in order and C selected,
        // losing C selects B. If nothing is left, the offline device stays selected and its row
        // offers FORGET.
        signature = {};
        selectDevice (juce::Uuid (connectionOrder.back()));
    }

    overlay.devices = devices;
    overlay.repaint();

    if (newSignature != signature)
    {
        signature = newSignature;
        const auto boxShown = isDawRec() && processor.getPluginId() >= 0;
        dawRecBox.setVisible (boxShown);
        tavoui::FrameRef (&dawRecBox).flushEdges (tavoui::Edge::top);
        // The devices box is flush with the top edge only while the DAW REC box is not above it.
        // Visibility and edges are set before resized() so that the layout uses the new state.
        tavoui::FrameRef (&devicesBox).flushEdges (boxShown ? 0 : tavoui::Edge::top);
        dawRecLine.repaint();
        tavoui::layoutChildren (dawRecBox);
        resized();
        hintLine.repaint();

        // The signature is already stored at this point, so a change that arrives while the page
        // is hidden will not trigger a rebuild later. Whoever sets shown to true must also call
        // rebuildRows(), or clear the signature and refresh.
        if (shown)
            rebuildRows();
    }
}

// A null id clears the selection. An overlay frame is requested only while the page is shown, so
// an automatic selection made in the background does not ask for one. The rows are replaced in
// either case, so do not call this directly from a Row's own handler.
void DevicesPanel::selectDevice (const juce::Uuid& device)
{
    selected = device;

    if (shown && ! device.isNull())
        overlay.ensureFrame (device);

    overlay.selected = device;
    overlay.repaint();
    rebuildRows();
}

void DevicesPanel::rebuildRows()
{
    // Deletes the row components; pointers to them taken from getRows() are invalid from here on.
    rows.clear();

    for (const auto& d : devices)
    {
        auto* row = rows.add (new Row (*this, d, d.peerUuid == selected));
        tavoui::place (listColumn, *row).width (tavoui::fillSize).height (tavoui::fitSize);
    }

    tavoui::place (listColumn, connectButton).width (tavoui::fitSize).height (tavoui::fixedSize (buttonHeightPx));
    tavoui::place (listColumn, installCard).height (tavoui::fitSize);

    const auto anyConnected = std::any_of (devices.begin(), devices.end(), [] (const DeviceInfo& d) { return d.connected; });
    // With no known devices the card shows without the button. With only offline devices the
    // button shows and toggles the card. Once one is connected both are hidden and the hint line
    // appears instead.
    connectButton.setVisible (! devices.empty() && ! anyConnected);
    installCard.setVisible (devices.empty() || (installShown && ! anyConnected));
    hintLine.setVisible (anyConnected);

    // Must come before fitScroller(), which reads the scroller's width and height.
    tavoui::layoutChildren (innerColumn);
    fitScroller();
    hintLine.repaint();
}

// Deferred because the request can come from the FORGET button inside a row, and the refresh
// deletes that row. The weak reference covers the panel being destroyed before the message
// arrives.
void DevicesPanel::forgetDevice (const juce::Uuid& device)
{
    juce::WeakReference<DevicesPanel> weak (this);

    juce::MessageManager::callAsync ([weak, device]
    {
        auto* panel = weak.get();

        if (panel == nullptr)
            return;

        // Deselecting first takes the device out of the overlay's selection before the processor
        // drops it, and keeps refresh() from treating it as a lost selection and jumping to
        // another device.
        if (device == panel->selected)
            panel->selectDevice (juce::Uuid::null());

        panel->processor.forgetDevice (device);
        panel->signature = {};
        panel->refresh();
    });
}

void DevicesPanel::showForgetMenu (const juce::Uuid& device, juce::Point<int> screenPoint)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (forgetMenuItemId, "Forget");

    juce::WeakReference<DevicesPanel> weak (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (juce::Rectangle<int> (1, 1).withPosition (screenPoint)),
                        [weak, device] (int result)
                        {
                            // Dismissing the menu gives result 0, which differs from the item id
                            // 1. The panel may have been destroyed while the menu was open, hence
                            // the check.
                            if (result == forgetMenuItemId && weak != nullptr)
                                weak->forgetDevice (device);
                        });
}

void DevicesPanel::timerCallback()
{
    // 15 ticks of 33 ms make about 495 ms, so the device list is polled roughly twice a second.
    if (++ticks % refreshEveryTicks == 0)
        refresh();
}

//==============================================================================
void DevicesPanel::fitScroller()
{
    const auto w = scroller.getWidth();
    const auto content = tavoui::measure (listColumn, { w, -1 }).y;
    // The list is at least as tall as the scroller, so short content still fills it, and taller
    // content extends past it and scrolls.
    listColumn.setSize (w, juce::jmax (content, scroller.getHeight()));
    tavoui::layoutChildren (listColumn);
}

void DevicesPanel::resized()
{
    // The page layout settles the scroller's size, which fitScroller() then uses to size the list.
    tavoui::layoutChildren (*this);
    fitScroller();
}

void DevicesPanel::paint (juce::Graphics& g)
{
    g.fillAll (tavoui::palette[0]);
}

void DevicesPanel::paintDawRecLine (juce::Graphics& g, juce::Rectangle<int> area) const
{
    g.setColour (tavoui::palette[7]);
    g.setFont (tavoui::font (4, false));
    g.drawFittedText ("DAW REC: " + dawRecInstruction(), area, juce::Justification::topLeft, 2);
}

void DevicesPanel::paintHint (juce::Graphics& g, juce::Rectangle<int> area) const
{
    // The line's visibility changes only in rebuildRows(), so painting checks the current list
    // itself.
    if (std::none_of (devices.begin(), devices.end(), [] (const DeviceInfo& d) { return d.connected; }))
        return;

    g.setColour (tavoui::palette[8]);
    g.setFont (tavoui::font (3, false));
    g.drawText ("pick one: its connection, and its frame on the map", area, juce::Justification::centredLeft, true);
}

//==============================================================================
DevicesPanel::Row::Row (DevicesPanel& p, DeviceInfo d, bool isSelected)
    : panel (p), device (std::move (d)), selected (isSelected)
{
    setTooltip (statusText (device));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    addChildComponent (forgetButton);
    tavoui::FrameRef (&forgetButton).role (1).smallText();
    forgetButton.setTooltip ("Forget this device");
    forgetButton.setVisible (forgetVisible());
    forgetButton.onClick = [this] { panel.forgetDevice (device.peerUuid); };
}

juce::String DevicesPanel::Row::statusText (const DeviceInfo& d)
{
    // An empty via means a direct link, where usb picks the wording. Otherwise the device is
    // reached through a relay, so the offline advice is about the computer running it, not the
    // device's own Wi-Fi.
    if (d.via.isEmpty())
    {
        if (d.connected)
            return d.usb ? "Connected over USB" : "Connected over Wi-Fi";

        return "Not connected: put it on the same Wi-Fi as this computer, or plug it in with a cable.";
    }

    if (d.connected)
        return "Connected via " + d.via;

    return "Not connected: plug it into a computer running GLIMMERDOVE, on this network.";
}

juce::Point<int> DevicesPanel::Row::measure (tavoui::SizeHint hint)
{
    // Three heights: 34 when not selected, 72 when selected with its status text, and 102 when
    // selected and offline, which adds room for the button.
    return { juce::jmax (0, hint.width), ! selected ? rowHeightPx : forgetVisible() ? forgetRowHeightPx : selectedRowHeightPx };
}

void DevicesPanel::Row::resized()
{
    if (forgetVisible())
        forgetButton.setBounds (8, selectedRowHeightPx, juce::jmin (getWidth() - 16, 68), 22);
}

void DevicesPanel::Row::paint (juce::Graphics& g)
{
    const auto& palette = tavoui::palette;
    const auto w = getWidth(), h = getHeight();
    const auto area = getLocalBounds().toFloat();
    const auto over = isMouseOver (true);

    if (selected)
    {
        g.setColour (palette[3]);
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (palette[6]);
        g.fillRect (0, 3, 2, h - 6);
    }
    else if (device.connected)
    {
        g.setColour (over ? palette[2].interpolatedWith (palette[3], 0.5f) : palette[2]);
        g.fillRoundedRectangle (area, 6.0f);
    }
    else if (over)
    {
        g.setColour (palette[2]);
        g.fillRoundedRectangle (area, 6.0f);
    }

    // Icon cell and name share the width with 8 px margins. At w = 240, c is 22 and the icon
    // starts at x = 11; e is 202 and m is 8, so the name starts at 38 and is 194 wide, ending at
    // 232.
    const auto c = juce::jmin (w - 16, 22);
    // A relay takes precedence over the usb flag, matching the order of tests in statusText().
    const auto icon = device.via.isNotEmpty() ? "grid" : device.usb ? "usb" : "wifi";
    g.setColour (device.connected ? juce::Colour (connectedIconColour) : palette[8]);
    tavoui::drawIcon (g, icon, juce::Rectangle<float> ((float) ((c - 16) / 2 + 8), 9.0f, 16.0f, 16.0f));

    const auto e = w - c - 16;
    const auto m = juce::jmin (e, 8);
    g.setFont (tavoui::font (2, false));
    g.setColour (device.connected ? palette[6] : palette[8]);
    g.drawText (device.name, juce::Rectangle<int> (c + 8 + m, 6, juce::jmax (0, e - m), 22), juce::Justification::centredLeft, true);

    if (selected)
    {
        g.setFont (tavoui::font (3, false));
        g.setColour (device.connected ? palette[7] : palette[8]);
        g.drawFittedText (statusText (device), juce::Rectangle<int> (8, 36, juce::jmax (0, w - 16), 28), juce::Justification::topLeft, 2, 1.0f);
    }
}

void DevicesPanel::Row::mouseDown (const juce::MouseEvent& e)
{
    // A right click never selects. It opens the menu for offline devices and is ignored for
    // connected ones, which cannot be forgotten from here.
    if (e.mods.isRightButtonDown())
    {
        if (! device.connected)
            panel.showForgetMenu (device.peerUuid, e.getScreenPosition());

        return;
    }

    // On a selected row only y from 0 to 28, the name line, reacts; the status text below it does
    // not. A row that is not selected reacts over its full height.
    if (selected && e.y > rowClickDepthPx)
        return;

    // Posted: the selection rebuilds the rows, this one included
    juce::WeakReference<DevicesPanel> weak (&panel);
    // Copied out because this row may already be deleted when the posted call runs; capturing this
    // would leave a dangling pointer.
    const auto uuid = device.peerUuid;

    juce::MessageManager::callAsync ([weak, uuid]
    {
        if (auto* p = weak.get())
            p->selectDevice (uuid);
    });
}

//==============================================================================
DevicesPanel::Install::Layout DevicesPanel::Install::layoutFor (int W)
{
    Layout l;
    const auto t1 = wrappedTextHeight (firstText, W, 2);
    // Two codes share the width with a 12 px gap, held between 40 and 120. W = 240 gives d = 114
    // and e = 0; W = 400 would give 194, is capped at 120, and e = 74 centres the pair.
    const auto d = juce::jlimit (smallestCodePx, largestCodePx, (W - installGapPx) / 2);
    const auto e = (W - 2 * d - installGapPx) / 2;
    // The badge is as wide as its code: d = 114 gives f = 34. The cast keeps the fraction until
    // rounding.
    const auto f = juce::roundToInt ((double) d * badgeHeightUnits / badgeWidthUnits);

    l.firstText = { 0, 0, W, t1 };
    l.codes[0] = { e, t1 + installGapPx, d, d };
    l.codes[1] = { e + d + installGapPx, t1 + installGapPx, d, d };
    l.badges[0] = { e, t1 + d + 18, d, f };
    l.badges[1] = { e + d + installGapPx, t1 + d + 18, d, f };

    // Codes start 12 px below the first text, badges 6 px below the codes (12 + 6 = 18), and the
    // second text 12 px below the badges (18 + 12 = 30).
    const auto y2 = t1 + d + f + 30;
    const auto tw = juce::jmax (W - 24, 1);
    const auto t2 = wrappedTextHeight (secondText, tw, 3);

    // Centres the 16 px icon on taller text: t2 = 40 moves it down by 12. Text of 16 px or less
    // leaves it at the top.
    l.wifiIcon = { 0, y2 + (t2 <= 16 ? 0 : (t2 - 16) / 2), 16, 16 };
    l.secondText = { 24, y2, tw, t2 };
    l.height = y2 + 8 + juce::jmax (t2, 16);
    return l;
}

juce::Point<int> DevicesPanel::Install::measure (tavoui::SizeHint hint)
{
    // A negative width means the caller has set none, so 240 is used. The height comes from the
    // same layoutFor() that paint() uses, so both agree at equal width.
    const auto w = hint.width < 0 ? installDefaultWidthPx : hint.width;
    return { w, layoutFor (w).height };
}

void DevicesPanel::Install::paint (juce::Graphics& g)
{
    const auto l = layoutFor (getWidth());
    const auto& palette = tavoui::palette;

    // Font index 2 here and 3 for the second text must match the indexes passed to
    // wrappedTextHeight() in layoutFor(), or the measured heights will not fit the drawn lines.
    const auto first = tavoui::font (2, false);
    juce::AttributedString text;
    text.append (firstText, first, palette[6]);
    text.setJustification (juce::Justification::topLeft);
    juce::TextLayout layout;
    layout.createLayout (text, (float) l.firstText.getWidth());
    layout.draw (g, l.firstText.toFloat());

    paintCodePattern (g, l.codes[0].toFloat(), "Fingerloom for iPhone and iPad");
    paintCodePattern (g, l.codes[1].toFloat(), "Fingerloom for Android");
    paintStoreBadge (g, l.badges[0].toFloat(), "Download on the", "App Store");
    paintStoreBadge (g, l.badges[1].toFloat(), "GET IT ON", "Google Play");

    g.setColour (palette[7]);
    tavoui::drawIcon (g, "wifi", l.wifiIcon.toFloat());
    g.setFont (tavoui::font (3, false));
    g.drawFittedText (secondText, l.secondText, juce::Justification::topLeft, 4, 1.0f);
}
