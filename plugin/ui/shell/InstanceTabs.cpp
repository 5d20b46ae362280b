/*
 * Draws a column of tabs, one per plug-in entry of the session map, and follows that map by
 * polling. One timer drives it: a tick looks for new pad hits while the column is visible, and
 * every eighth tick reads the map again. rebuildTabs() swaps in a new list only if it differs,
 * then updateLayout() sizes the component from the labels, the parent's height and the hovered
 * tab. Painting and mouse handling share tabBounds(), so a change to the tabs or the hover needs a
 * new layout. A click leaves through onOpenEditor.
 */
#include "InstanceTabs.h"

#include <gd_touchfield/LeadingInteger.h>
#include <gd_touchfield/Pad.h>
#include <gd_touchfield/TouchFieldIds.h>
#include <tavoui/PanelDrawing.h>
#include <tavoui/Theme.h>

#include <cmath>

namespace
{
    namespace tids = gd_touchfield::TouchFieldIds;

    constexpr int tabInsetPx = 2;
    // Ten pixels on each side of the text: paintTab() starts an expanded title at x = 12 in a tab
    // that starts at 2, and gives it the tab's width minus 20.
    constexpr int labelPaddingPx = 20;
    constexpr int widestTitlePx = 260;
    constexpr int cornerOffsetPx = 8;       // from the touch field's top-left corner
    constexpr int smallestRowPx = 14;
    constexpr int tallestRowPx = 22;
    constexpr double pulsePeriodMs = 900.0;

    int textWidth (const juce::String& text)
    {
        // Rounded up, since a truncated width would leave the text a fraction short and could draw
        // it with an ellipsis.
        return (int) std::ceil (tavoui::capsFont().getStringWidthFloat (text));
    }

    // Accepts a text of 32 or 36 characters made of hex digits and hyphens. The checks come first
    // because the string constructor of juce::Uuid reports no failure. A null id counts as a
    // failure too.
    bool parseTabUuid (const juce::String& text, juce::Uuid& out)
    {
        if (text.length() != 32 && text.length() != 36)
            return false;

        if (! text.removeCharacters ("-").containsOnly ("0123456789abcdefABCDEF"))
            return false;

        out = juce::Uuid (text);
        return ! out.isNull();
    }
}

InstanceTabs::InstanceTabs (PluginProcessor& p, gd_touchfield::TouchField& field)
    : processor (p), touchField (field)
{
    // Hidden until rebuildTabs() finds two tabs. The timer runs all the same, so the column
    // appears by itself when a second instance joins.
    setVisible (false);
    startTimer (timerIntervalMs);
}

InstanceTabs::~InstanceTabs()
{
    stopTimer();
}

//==============================================================================
void InstanceTabs::rebuildTabs()
{
    const auto own = processor.getOwnPlugin();
    std::vector<InstanceTab> fresh;

    for (const auto& child : processor.getMap().getChildWithName (tids::TOUCHFIELD))
    {
        if (! child.hasType (tids::PLUGIN) || ! child.hasProperty (tids::pluginId))
            continue;

        InstanceTab tab;
        tab.channel = (juce::int64) gd_touchfield::readPluginId (child, 0) + 1;
        // ValueTree equality means the same underlying node, not equal content, so another
        // instance with identical properties is not taken for this one.
        tab.isOwn = own.isValid() && child == own;

        // An entry without a usable id still gets its tab; the null id then keeps mouseUp() from
        // opening it and trackNameOf() from looking it up.
        if (! parseTabUuid (child.getProperty (tids::peerUuid).toString(), tab.peerUuid))
            tab.peerUuid = juce::Uuid::null();

        fresh.push_back (tab);
    }

    // Stable, so entries with the same channel keep their map order and an unchanged map gives an
    // equal list on the next pass.
    std::stable_sort (fresh.begin(), fresh.end(), [] (const InstanceTab& a, const InstanceTab& b) { return a.channel < b.channel; });

    // Track names are not part of InstanceTab, so this comparison can't see a rename; the title
    // check inside covers it.
    if (fresh == tabs)
    {
        // The hovered tab's track renamed since the layout: its width follows the name
        if (tabTitle (hoveredTab) != laidOutTitle)
        {
            updateLayout();
            repaint();
        }

        return;
    }

    tabs = std::move (fresh);

    // The hover is an index, so a shorter list can leave it past the end.
    if (hoveredTab >= (int) tabs.size())
        hoveredTab = -1;

    // A target whose tab has gone is dropped, or timerCallback() would keep repainting for a pulse
    // that no tab shows.
    if (targetChannel > 0 && std::none_of (tabs.begin(), tabs.end(), [this] (const InstanceTab& t) { return t.channel == targetChannel; }))
        targetChannel = 0;

    setVisible (tabs.size() >= 2);
    updateLayout();
    repaint();
}

int InstanceTabs::rowHeightFor (int parentHeight, int numTabs)
{
    // Solves the column's height for one row: 2 px above each row, 2 px at the end, and 8 px free
    // above and below the column. Ten tabs in 200 px give (200 - 38) / 10 = 16, a column of 182
    // px. The limits win over the fit: twenty tabs give 7, raised to 14, and the column runs past
    // the parent. Zero tabs count as one to avoid a division by zero.
    const auto b = juce::jmax (numTabs, 1);
    return juce::jlimit (smallestRowPx, tallestRowPx, (parentHeight - (2 * b + 18)) / b);
}

void InstanceTabs::updateLayout()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    // All tabs share the widest label's width. This and the row height have to be set before
    // columnBounds() and tabBounds() are called below, since both read them.
    labelWidth = 0;

    for (int i = 0; i < (int) tabs.size(); ++i)
        labelWidth = juce::jmax (labelWidth, textWidth (tabLabel (i)) + labelPaddingPx);

    rowHeight = rowHeightFor (parent->getHeight(), (int) tabs.size());

    laidOutTitle = tabTitle (hoveredTab);
    auto size = columnBounds();

    // An expanded title can reach past the column, and a component gets no mouse events outside
    // its bounds.
    if (isExpanded (hoveredTab))
        size = size.getUnion (tabBounds (hoveredTab).expanded (2));

    setBounds (cornerOffsetPx, cornerOffsetPx, size.getRight(), size.getBottom());
}

juce::Rectangle<int> InstanceTabs::columnBounds() const
{
    return { 0, 0, labelWidth + 2 * tabInsetPx, (int) tabs.size() * (rowHeight + 2) + 2 };
}

juce::String InstanceTabs::tabLabel (int i) const
{
    return juce::isPositiveAndBelow (i, (int) tabs.size()) ? "CH " + juce::String (tabs[(size_t) i].channel) : juce::String();
}

juce::String InstanceTabs::trackNameOf (const InstanceTab& tab) const
{
    if (tab.isOwn)
        return processor.getPeerContext().trackName;

    if (tab.peerUuid.isNull())
        return {};

    return processor.getContextOf (tab.peerUuid).trackName;
}

juce::String InstanceTabs::tabTitle (int i) const
{
    // Only the hovered tab carries its name. An index out of range ends in an empty label, so
    // callers may pass a hoveredTab of -1.
    if (i == hoveredTab && juce::isPositiveAndBelow (i, (int) tabs.size()))
    {
        const auto name = trackNameOf (tabs[(size_t) i]);

        if (name.isNotEmpty())
            return tabLabel (i) + "  " + name;
    }

    return tabLabel (i);
}

bool InstanceTabs::isExpanded (int i) const
{
    // With no track name the title equals the label, and the hovered tab keeps the column's width.
    return i >= 0 && i == hoveredTab && i < (int) tabs.size() && tabTitle (i) != tabLabel (i);
}

juce::Rectangle<int> InstanceTabs::tabBounds (int i) const
{
    auto width = labelWidth;

    // The upper limit rises to labelWidth where that exceeds 260, because jlimit needs its lower
    // limit no higher than its upper one. A title 150 px wide gives a tab of 170 if the labels are
    // narrower.
    if (isExpanded (i))
        width = juce::jlimit (labelWidth, juce::jmax (labelWidth, widestTitlePx), textWidth (tabTitle (i)) + labelPaddingPx);

    return { tabInsetPx, i * (rowHeight + 2) + 2, width, rowHeight };
}

int InstanceTabs::tabAt (juce::Point<int> p) const
{
    // Uses the expanded width as well, so the pointer can travel along a hovered title without
    // losing it. The 2 px gaps between rows belong to no tab.
    for (int i = 0; i < (int) tabs.size(); ++i)
        if (tabBounds (i).contains (p))
            return i;

    return -1;
}

bool InstanceTabs::isFlashing (juce::int64 channel) const
{
    return flashes.find (channel) != flashes.end();
}

//==============================================================================
void InstanceTabs::trackPadHits()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    for (auto* widget : touchField.copyWidgetList())
    {
        auto* pad = dynamic_cast<gd_touchfield::Pad*> (widget);

        if (pad == nullptr)
            continue;

        // The snapshot is copied under the pad's own spin lock, which the renderer holds only for its copy
        const auto snapshot = pad->getSnapshot();
        const auto key = std::make_pair (pad->getPluginId(), pad->getWidgetId());
        // Compared for difference, not order, so a trigger time that runs backwards still counts
        // as a hit. A negative one is stored but starts no flash.
        const auto t = snapshot.triggerTime;
        const auto seen = lastTriggers.find (key);

        // A pad seen for the first time only sets its baseline
        if (seen != lastTriggers.end() && seen->second != t && t >= 0.0f)
            flashes[(juce::int64) key.first + 1] = { juce::Colour (snapshot.fillColour).withAlpha ((juce::uint8) 255), now };

        lastTriggers[key] = t;
    }

    // Old entries have to go, since timerCallback() repaints while the map holds any. erase()
    // returns the next iterator; advancing an erased one would be undefined.
    for (auto it = flashes.begin(); it != flashes.end();)
        it = now - it->second.second > flashMs ? flashes.erase (it) : std::next (it);
}

void InstanceTabs::timerCallback()
{
    if (isVisible())
        trackPadHits();

    // With 33 ms ticks the map is read about every 264 ms.
    if (++ticks % rebuildEveryTicks == 0)
        rebuildTabs();
    else if (! flashes.empty() || targetChannel > 0)
        repaint();
}

//==============================================================================
void InstanceTabs::paint (juce::Graphics& g)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    tavoui::fillPanelBase (g, columnBounds().toFloat());

    if (isExpanded (hoveredTab))
        tavoui::fillPanelBase (g, tabBounds (hoveredTab).expanded (2).toFloat());

    for (int i = 0; i < (int) tabs.size(); ++i)
        if (i != hoveredTab)
            paintTab (g, i, now);

    if (juce::isPositiveAndBelow (hoveredTab, (int) tabs.size()))
        paintTab (g, hoveredTab, now);

}

void InstanceTabs::paintTab (juce::Graphics& g, int i, double nowMs)
{
    const auto& palette = tavoui::palette;
    const auto& tab = tabs[(size_t) i];
    const auto bounds = tabBounds (i);
    const auto hovered = i == hoveredTab;
    const auto expanded = isExpanded (i);
    const auto textArea = expanded ? juce::Rectangle<int> (12, bounds.getY(), bounds.getWidth() > 20 ? bounds.getWidth() - 20 : 0, bounds.getHeight())
                                   : bounds;
    const auto justification = expanded ? juce::Justification::centredLeft : juce::Justification::centred;
    const auto title = tabTitle (i);

    g.setFont (tavoui::capsFont());

    if (tab.isOwn)
    {
        g.setColour (palette[6]);
        g.fillRoundedRectangle (bounds.toFloat(), 4.0f);
        g.setColour (palette[0]);
    }
    else
    {
        if (hovered)
        {
            g.setColour (palette[2]);
            g.fillRoundedRectangle (bounds.toFloat(), 4.0f);
        }

        g.setColour (hovered ? palette[6] : palette[8]);
    }

    g.drawText (title, textArea, justification, true);

    if (! tab.isOwn && tab.channel == targetChannel)
    {
        // The opacity swings between 0.2 and 0.9 once per 900 ms: 0.55 at 0 ms, 0.9 at 225 ms, 0.2
        // at 675 ms. The fill covers the title, so the title is drawn again on top.
        const auto pulse = (std::sin (juce::MathConstants<double>::twoPi * nowMs / pulsePeriodMs) * 0.5 + 0.5) * 0.7 + 0.2;
        g.setColour (palette[9].withAlpha ((float) pulse));
        g.fillRoundedRectangle (bounds.toFloat(), 4.0f);
        g.setColour (palette[6]);
        g.drawText (title, textArea, justification, true);
    }

    if (const auto flash = flashes.find (tab.channel); flash != flashes.end())
    {
        const auto age = nowMs - flash->second.second;

        if (age < flashMs)
        {
            // Fades linearly: 150 ms after the hit e is 0.5, so an opaque pad colour is laid on at
            // 0.375 and the title over it at 0.5.
            const auto e = (float) (1.0 - age / flashMs);
            const auto colour = flash->second.first;
            g.setColour (colour.withAlpha (juce::jmin (1.0f, 0.75f * e * colour.getFloatAlpha())));
            g.fillRoundedRectangle (bounds.toFloat(), 4.0f);
            g.setColour (palette[6].withAlpha (e));
            g.drawText (title, textArea, justification, true);
        }
    }
}

juce::String InstanceTabs::getTooltip()
{
    // An empty text lets TooltipFooter go on to the parent components.
    if (! juce::isPositiveAndBelow (hoveredTab, (int) tabs.size()))
        return {};

    const auto& tab = tabs[(size_t) hoveredTab];
    const auto channel = juce::String (tab.channel);

    if (tab.isOwn)
        return "This TAVO: its pads play and record on channel " + channel;

    const auto name = trackNameOf (tab);

    if (name.isNotEmpty())
        return "Another TAVO, track \"" + name + "\" (channel " + channel + "): click to open its editor";

    return "Another TAVO in this room (another track), channel " + channel + ": click to open its editor";
}

//==============================================================================
void InstanceTabs::mouseMove (const juce::MouseEvent& e)
{
    const auto i = tabAt (e.getPosition());

    if (i != hoveredTab)
    {
        hoveredTab = i;
        updateLayout();
        repaint();
    }

    // Set on every move, not only when the index changes, because a rebuild can put another
    // instance under the same index.
    const auto other = juce::isPositiveAndBelow (i, (int) tabs.size()) && ! tabs[(size_t) i].isOwn;
    setMouseCursor (other ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void InstanceTabs::mouseExit (const juce::MouseEvent&)
{
    hoveredTab = -1;
    updateLayout();
    repaint();
}

void InstanceTabs::mouseDown (const juce::MouseEvent& e)
{
    const auto i = tabAt (e.getPosition());
    pressedTab = juce::isPositiveAndBelow (i, (int) tabs.size()) ? std::optional<InstanceTab> (tabs[(size_t) i]) : std::nullopt;
}

void InstanceTabs::mouseUp (const juce::MouseEvent& e)
{
    const auto i = tabAt (e.getPosition());
    // Taken and cleared in one step, so no early return below can leave an old press behind.
    const auto pressed = std::exchange (pressedTab, std::nullopt);

    // Equal indices alone don't prove the same instance: if CH 2 in the second row leaves during
    // the press and CH 3 moves up, both positions still give index 1. The copy from mouseDown()
    // tells them apart.
    if (! juce::isPositiveAndBelow (i, (int) tabs.size()) || i != tabAt (e.getMouseDownPosition()))
        return;

    const auto& tab = tabs[(size_t) i];

    // The tabs may have moved under the pointer since the press: only the instance pressed opens
    if (! pressed.has_value() || ! (*pressed == tab))
        return;

    if (tab.isOwn || tab.peerUuid.isNull() || onOpenEditor == nullptr)
        return;

    onOpenEditor (tab.peerUuid);
}

bool InstanceTabs::hitTest (int x, int y)
{
    // The bounds are as wide as an expanded title, so the empty area beside the column has to be
    // excluded for clicks there to reach what lies behind.
    if (columnBounds().contains (x, y))
        return true;

    return isExpanded (hoveredTab) && tabBounds (hoveredTab).expanded (2).contains (x, y);
}

void InstanceTabs::parentSizeChanged()
{
    // The row height depends on the parent's height.
    updateLayout();
}
