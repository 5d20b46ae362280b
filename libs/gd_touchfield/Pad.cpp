/*
 * Draws a touch pad and turns touches on it into MIDI notes and controllers. A touch picks a zone
 * of the pad's node, sends that zone's messages and stamps the times of the hit, wobble and flash
 * animations. Incoming notes and controllers move the same crosshair and stamps, but are ignored
 * while the pad is touched. What is seen comes from that state, either through the paint methods
 * or through a snapshot for the renderer, so each change of state must be followed by
 * updateSnapshot. The timer runs the fade and the shake spring, and stops itself once both have
 * ended and no flash is left.
 */
#include "Pad.h"

#include "PadGeometry.h"
#include "SystemicProcessor.h"
#include "TouchField.h"
#include "TouchFieldIds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gd_touchfield
{

namespace ids = TouchFieldIds;

namespace
{
    constexpr juce::uint32 defaultColourArgb = 0xFFFFFFFF;
    constexpr juce::uint32 defaultBgColourArgb = 0x00000000;
    constexpr juce::uint8 activeBgAlpha = 0x4C;        // 0.3 of full
    constexpr float defaultBorderMapUnits = 0.005f;
    constexpr float maxBorderShare = 0.3f;              // of the shorter side
    constexpr float minCornerPx = 2.0f;
    constexpr float idleLineShare = 0.35f;              // of the base width, for the controller lines at rest
    constexpr int defaultImpactFx = 3;
    constexpr int defaultImpactFx2 = 7;
    constexpr float edgeSquash = 0.35f;
    constexpr float shakeSquash = 0.2f;
    constexpr float wobbleStrength = 0.7f;
    constexpr double flashOutsideSeconds = 0.35;        // the shake flash is drawn beyond the pad this long

    /** An ARGB colour written as hexadecimal text ("#" or "0x" allowed before it); the fallback for a missing
        property and for text that is no such number.
    */
    juce::Colour readColour (const juce::ValueTree& node, const juce::Identifier& property, juce::Colour fallback)
    {
        if (! node.hasProperty (property))
            return fallback;

        auto text = node.getProperty (property).toString().trim();

        if (text.startsWithChar ('#'))
            text = text.substring (1);
        else if (text.startsWithIgnoreCase ("0x"))
            text = text.substring (2);

        // More than eight digits would not fit in 32 bits. The digits are read as ARGB, so text of
        // six digits leaves the alpha at 0: "FF0000" is a fully transparent red, "FFFF0000" an
        // opaque one.
        if (text.isEmpty() || text.length() > 8 || ! text.containsOnly ("0123456789abcdefABCDEF"))
            return fallback;

        return juce::Colour ((juce::uint32) text.getHexValue32());
    }

    /** The property as a finite number: maps read from XML hold their numbers as text, and text that is no
        number counts as missing rather than as 0.
    */
    std::optional<double> readFinite (const juce::ValueTree& node, const juce::Identifier& property)
    {
        const auto* value = node.getPropertyPointer (property);

        if (value == nullptr)
            return std::nullopt;

        if (value->isString())
        {
            // The set of allowed characters also keeps out words such as "nan" and "inf"; asking
            // for at least one digit keeps out a lone sign or "e".
            const auto text = value->toString().trim();

            if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
                return std::nullopt;
        }

        const auto number = (double) *value;
        // Text such as "1e999" passes the character test but overflows to infinity, so it is
        // caught here.
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }

    // Callers that must tell a missing property from a given one pass NaN as the fallback and test
    // the result with isfinite; readFinite itself yields no NaN.
    float readNumber (const juce::ValueTree& node, const juce::Identifier& property, float fallback)
    {
        return (float) readFinite (node, property).value_or ((double) fallback);
    }

    /** A whole number when the property holds a finite one that fits an int. */
    std::optional<int> readInt (const juce::ValueTree& node, const juce::Identifier& property)
    {
        const auto value = readFinite (node, property);

        // The bound lies below the largest int (about 2.147e9), so the cast below is defined. The
        // cast cuts towards zero: 60.9 becomes 60.
        if (! value.has_value() || std::abs (*value) > 1.0e9)
            return std::nullopt;

        return (int) *value;
    }

    // A MIDI note within 0..127, or nothing. A note out of range counts as missing and is not
    // clamped, so it cannot sound as another note.
    std::optional<int> readNote (const juce::ValueTree& zone)
    {
        if (! zone.isValid())
            return std::nullopt;

        const auto note = readInt (zone, ids::note);
        return note.has_value() && *note >= 0 && *note <= 127 ? note : std::nullopt;
    }

    int roundHalfAway (float v)     { return (int) std::round (v); }
    int clampByte (int v)           { return juce::jlimit (0, 127, v); }

    // Milliseconds to seconds, wrapped at 1000 so that a float still resolves well under a
    // millisecond: 1234500 ms becomes 234.5. Whoever compares such a time with a clock has to wrap
    // the clock the same way.
    float wrappedSeconds (double stampMs)
    {
        return (float) std::fmod (stampMs * 0.001, 1000.0);
    }

    bool isEdgeZone (const juce::ValueTree& t)
    {
        return t.hasType (ids::TOP) || t.hasType (ids::BOTTOM) || t.hasType (ids::LEFT) || t.hasType (ids::RIGHT);
    }

    // Depth first and in child order, starting with the tree itself; an invalid tree when there is
    // none.
    juce::ValueTree findFirstSoundSource (const juce::ValueTree& tree)
    {
        if (tree.hasType (ids::SOUND_SOURCE))
            return tree;

        for (const auto& child : tree)
            if (auto found = findFirstSoundSource (child); found.isValid())
                return found;

        return {};
    }
}

//==============================================================================
Pad::Pad (SystemicProcessor& p, juce::ValueTree padNode, int plugin, int widget)
    : WidgetComponent (p, std::move (padNode), plugin, widget)
{
    // The level cells of the pad's instrument: the first sound source of the nearest group above it
    for (auto above = node.getParent(); above.isValid(); above = above.getParent())
    {
        // Only the nearest group counts: the break below ends the climb there even if that group
        // holds no sound source with an id, and the level cells then stay null.
        if (! above.hasType (ids::GROUP))
            continue;

        const auto source = findFirstSoundSource (above);

        if (source.isValid() && source.hasProperty (ids::id))
        {
            const auto key = source.getProperty (ids::id).toString();
            auto& levels = processor.getInstrumentLevels();
            instrumentCell = levels.getCell (pluginId, key, InstrumentLevels::wholeInstrument);

            juce::Array<int> notes;
            collectPadNotes (node, notes);
            // Sorted so that the cells below stand in ascending order of note.
            notes.sort();

            // Held by a shared pointer, so each snapshot shares this one list instead of copying
            // the cells.
            noteCells = std::make_shared<std::vector<PadSnapshot::LevelCell>>();
            for (const auto note : notes)
                noteCells->push_back (levels.getCell (pluginId, key, note));
        }

        break;
    }
}

// endTouch has to come first, while the remembered notes and the plugin id for their channel are
// still there. The timer is stopped before the nodes and cells it reads through timerCallback are
// let go.
Pad::~Pad()
{
    // No note outlives the pad that played it
    endTouch (juce::Time::getCurrentTime());

    stopTimer();
    trackedNode = {};
    gestureNode = {};
    instrumentCell.reset();
    noteCells.reset();
    touches.clear();
}

//==============================================================================
int Pad::impactFxMode (const juce::var& property, int fallback)
{
    // Only a missing property takes the fallback. Text that is neither of the two known names
    // gives 0, not the default effect.
    if (property.isVoid())
        return fallback;

    const auto text = property.toString().trim();

    if (text == "squashBounce")
        return 3;

    if (text == "shakyBorders")
        return 7;

    return 0;
}

// Keeps the alpha, so a silent pad is as see-through as before, only greyer and darker.
juce::Colour Pad::shadeColour (juce::Colour c)
{
    return c.withMultipliedSaturation (0.2f).withMultipliedBrightness (0.3f);
}

// At least 1, because a note-on with velocity 0 means note-off in MIDI. A velocity that is not
// finite counts as full: NaN gives 127, 0.0 gives 1, 0.5 gives 64.
int Pad::velocityByte (float velocity)
{
    const auto v = std::isfinite (velocity) ? velocity : 1.0f;
    return juce::jlimit (1, 127, (int) std::nearbyint (v * 127.0f));
}

TouchField* Pad::findTouchField() const
{
    return findParentComponentOfClass<TouchField>();
}

juce::Point<float> Pad::toPad (juce::Point<float> fieldPosition) const
{
    // Through the field, any transform on the way is taken into account. Without a field the
    // position is taken to be in the parent's coordinates, and only the pad's offset is removed.
    if (auto* field = findTouchField())
        return getLocalPoint (field, fieldPosition);

    return fieldPosition - getPosition().toFloat();
}

//==============================================================================
Pad::Look Pad::readLook() const
{
    Look look;

    // The order matters, as later colours fall back on earlier ones: with only "colour" set, the
    // active line takes that colour and the active background takes it at 0x4C alpha.
    look.colour = readColour (node, ids::colour, juce::Colour (defaultColourArgb));
    look.activeColour = readColour (node, ids::activeColour, look.colour);
    look.bgColour = readColour (node, ids::bgColour, juce::Colour (defaultBgColourArgb));
    look.activeBgColour = readColour (node, ids::activeBgColour, look.activeColour.withAlpha (activeBgAlpha));

    // Shading comes after the fallbacks are settled, so a colour derived from another is shaded
    // once, not twice.
    if ((bool) node.getProperty (ids::silent, false))
    {
        look.colour = shadeColour (look.colour);
        look.activeColour = shadeColour (look.activeColour);
        look.bgColour = shadeColour (look.bgColour);
        look.activeBgColour = shadeColour (look.activeBgColour);
    }

    look.scale = getMapScale();
    const auto w = (float) getWidth(), h = (float) getHeight();

    // The border is scaled from map units to pixels and is at least 1 pixel. The thickness is also
    // cut to 0.3 of the shorter side: on a pad of 100 by 40, a border of 20 pixels is drawn 12
    // thick.
    look.borderPx = std::max (readNumber (node, ids::border, defaultBorderMapUnits) * look.scale, 1.0f);
    look.cornerPx = std::max (readNumber (node, ids::corner, 0.0f) * look.scale, minCornerPx);
    look.thickness = std::min (maxBorderShare * std::min (w, h), look.borderPx);

    const auto crosshairProperty = readNumber (node, ids::crosshair, std::nanf (""));
    look.fullLineWidth = std::isfinite (crosshairProperty) ? std::max (crosshairProperty * look.scale, 1.0f) : look.thickness;

    const auto t = look.thickness;
    // A stroke is centred on its rectangle, so insetting by half the thickness keeps it inside the
    // pad: 100 wide with thickness 4 gives x 2 and width 96, and the stroke covers 0 to 100.
    look.inner = { t / 2.0f, t / 2.0f, std::max (w - t, 0.0f), std::max (h - t, 0.0f) };
    look.active = isTouched() || incomingNoteHeld;

    // The colours follow activity alone, not look.active. Just after a hit p is 0 and the active
    // colours show in full; at half of maxActivity they are mixed evenly with the rest colours.
    if (activity >= 1)
    {
        const auto p = 1.0f - (float) activity / (float) maxActivity;
        look.fill = look.activeBgColour.interpolatedWith (look.bgColour, p);
        look.line = look.activeColour.interpolatedWith (look.colour, p);
    }
    else
    {
        look.fill = look.bgColour;
        look.line = look.colour;
    }

    return look;
}

// An axis without a position yet takes the middle. The upper limit is never allowed below the
// margin, so the range stays valid on a tiny pad: width 10 with margin 6 gives the range 6 to 6.
juce::Point<float> Pad::crosshairPoint (float margin) const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto cx = crosshairXSet ? crosshair.x : w / 2.0f;
    const auto cy = crosshairYSet ? crosshair.y : h / 2.0f;
    return { juce::jlimit (margin, std::max (w - margin, margin), cx),
             juce::jlimit (margin, std::max (h - margin, margin), cy) };
}

// The width the idle line is a share of. There is no 1 pixel minimum here, unlike in readLook,
// since crosshairWidth applies one to the idle width itself.
float Pad::crosshairBaseWidth (float scale) const
{
    const auto crosshairProperty = readNumber (node, ids::crosshair, std::nanf (""));

    if (std::isfinite (crosshairProperty))
        return crosshairProperty * scale;

    const auto w = (float) getWidth(), h = (float) getHeight();
    return std::min (maxBorderShare * std::min (w, h), readNumber (node, ids::border, defaultBorderMapUnits) * scale);
}

namespace
{
    /** The width of a controller line, at most limit. Widths from the map are finite but may be huge: painted,
        a line wider than the pad's own size draws the same, and is cut there, for the framework's drawing holds
        its bounds in ints. The fade between the idle and the full width is worked out in double, where no such
        width overflows.
    */
    float crosshairWidth (float full, float base, float amount, float limit)
    {
        const auto finite = [] (float v) { return juce::jlimit (-1.0e30, 1.0e30, (double) v); };
        const auto f = finite (full);
        // The idle width is at least 1 pixel but never more than the full width. With full and
        // base both 10, idle is 3.5, and an amount of 0.5 gives 6.75.
        const auto idle = std::min (std::max ((double) idleLineShare * finite (base), 1.0), f);
        return (float) std::min (idle + (f - idle) * juce::jlimit (0.0, 1.0, (double) amount), (double) limit);
    }
}

// Whether some zone has a line to show for this axis. A zone that uses the axis for a shake hides
// its line, unless it also has the axis' controller node or an action that sends on the axis.
bool Pad::isAxisShown (const juce::Identifier& axis) const
{
    const auto& shake = axis == ids::ccx ? ids::SHAKE_X : ids::SHAKE_Y;
    const auto& ccNode = axis == ids::ccx ? ids::CCX : ids::CCY;

    for (const auto& zone : node)
    {
        if (! (zone.hasType (ids::TOUCH) || isEdgeZone (zone)) || ! zone.hasProperty (axis))
            continue;

        // A number no controller has (text, or beyond 0..127) counts as no number: no line for what is never sent
        if (const auto number = readInt (zone, axis); ! number.has_value() || *number < 0 || *number > 127)
            continue;

        if (! zone.getChildWithName (shake).isValid() || zone.getChildWithName (ccNode).isValid())
            return true;

        for (const auto& action : zone)
            if (action.hasType (ids::ACTION))
                for (const auto& send : action)
                    if (send.hasType (ids::SEND) && send.getProperty (ids::on).toString() == axis.toString())
                        return true;
    }

    return false;
}

// The code of the pad's one edge zone, or 0 if it has a TOUCH zone, several edge zones or none.
// These codes (1 left, 2 right, 3 top, 4 bottom) are neither the edge numbers of getGestureNode (0
// left, 1 right, 2 top, 3 bottom) nor the hit side bits (1 top, 2 bottom, 4 left, 8 right).
int Pad::soleEdgeZone() const
{
    if (node.getChildWithName (ids::TOUCH).isValid())
        return 0;

    int found = 0, count = 0;

    for (const auto& child : node)
    {
        if (child.hasType (ids::LEFT))        { found = 1; ++count; }
        else if (child.hasType (ids::RIGHT))  { found = 2; ++count; }
        else if (child.hasType (ids::TOP))    { found = 3; ++count; }
        else if (child.hasType (ids::BOTTOM)) { found = 4; ++count; }
    }

    return count == 1 ? found : 0;
}

bool Pad::showsGestureMarks() const
{
    if (auto* field = findTouchField())
        return field->showsGesturePictos();

    return true;
}

//==============================================================================
void Pad::paint (juce::Graphics& g)
{
    // The renderer draws the pad from its snapshot
    if (auto* field = findParentComponentOfClass<TouchField>(); field != nullptr && field->hasRenderer())
        return;

    const auto look = readLook();

    if (auto* field = findTouchField(); field != nullptr && field->gridMode)
    {
        paintGrid (g, look);
        return;
    }

    auto r = look.inner;

    // The shape is doubled away from its edge so that its far half, with the rounded corners
    // there, falls outside the pad. For a right edge, width 100 and thickness 4, r runs from -94
    // to 98: its right end stays where inner ended.
    switch (soleEdgeZone())
    {
        case 1: r.setWidth (r.getWidth() * 2.0f); break;
        case 2: r = { look.thickness / 2.0f - look.inner.getWidth(), r.getY(), r.getWidth() * 2.0f, r.getHeight() }; break;
        case 3: r.setHeight (r.getHeight() * 2.0f); break;
        case 4: r = { r.getX(), look.thickness / 2.0f - look.inner.getHeight(), r.getWidth(), r.getHeight() * 2.0f }; break;
        default: break;
    }

    // The radius is at most half the shorter side, where the shape is already fully round. It is
    // measured on the doubled shape.
    const auto radius = std::min (0.5f * std::min (r.getWidth(), r.getHeight()), look.cornerPx);

    g.setColour (look.fill);
    g.fillRoundedRectangle (r, radius);
    g.setColour (look.line);
    g.drawRoundedRectangle (r, radius, look.thickness);

    if (! showsGestureMarks())
        return;

    // The radius serves as the margin, which keeps the controller lines on the straight part of
    // the outline, clear of the corners.
    const auto c = crosshairPoint (radius);
    const auto amount = look.active ? 1.0f : (float) activity / (float) maxActivity;
    const auto width = crosshairWidth (look.fullLineWidth, crosshairBaseWidth (look.scale), amount, (float) (getWidth() + getHeight() + 2));

    if (isAxisShown (ids::ccx))
        g.drawLine (c.x, r.getY(), c.x, r.getBottom(), width);

    if (isAxisShown (ids::ccy))
        g.drawLine (r.getX(), c.y, r.getRight(), c.y, width);
}

// The flat look of grid mode: square corners and whole pixels. Unlike paint, it widens the
// controller lines fully only for a touch, not for an incoming note that is held.
void Pad::paintGrid (juce::Graphics& g, const Look& look)
{
    const auto w = getWidth(), h = getHeight();
    // Widths from the map are finite but may be huge: beyond the pad's own size they draw the same
    const auto limit = (float) (w + h + 2);
    // Clamped before rounding, because a float beyond the range of int has no defined conversion.
    const auto nearest = [limit] (float v) { return juce::roundToInt (juce::jlimit (-limit, limit, v)); };

    // The doubled half of a pad with one edge zone lies outside it: no outline on that side
    juce::Rectangle<int> r (0, 0, w, h);

    switch (soleEdgeZone())
    {
        case 1: r.setWidth (2 * w); break;
        case 2: r = { -w, 0, 2 * w, h }; break;
        case 3: r.setHeight (2 * h); break;
        case 4: r = { 0, -h, w, 2 * h }; break;
        default: break;
    }

    const auto t = nearest (look.borderPx);
    // At least 1 pixel and otherwise at most a third of the shorter side: a pad of 30 by 90 cuts a
    // border of 20 to 10.
    const auto thickness = t < 1 ? 1 : std::min (t, std::max (std::min (w, h) / 3, 1));

    // readLook blends the active colours towards the rest colours while the hit animation runs down
    g.setColour (look.fill);
    g.fillRect (r);
    g.setColour (look.line);
    g.drawRect (r, thickness);

    const auto crosshairProperty = readNumber (node, ids::crosshair, std::nanf (""));
    const auto full = std::isfinite (crosshairProperty) ? std::max (crosshairProperty * look.scale, 1.0f) : (float) thickness;
    // The resting width comes from the corner size here, not from the border, and never exceeds
    // the full width, so the blend below can only widen the line.
    const auto least = std::min (full, std::max (look.cornerPx * 0.35f, 1.0f));
    const auto amount = isTouched() ? 1.0f : juce::jlimit (0.0f, 1.0f, (float) activity / (float) maxActivity);
    const auto lineWidth = std::max (nearest ((full - least) * amount + least), 1);

    const auto x = juce::jlimit (0.0f, (float) w, crosshairXSet ? crosshair.x : (float) w / 2.0f);
    const auto y = juce::jlimit (0.0f, (float) h, crosshairYSet ? crosshair.y : (float) h / 2.0f);

    if (isAxisShown (ids::ccx))
        g.fillRect (nearest (x - (float) lineWidth / 2.0f), r.getY(), lineWidth, r.getHeight());

    if (isAxisShown (ids::ccy))
        g.fillRect (r.getX(), nearest (y - (float) lineWidth / 2.0f), r.getWidth(), lineWidth);
}

void Pad::resized()
{
    const auto w = getWidth(), h = getHeight();

    // The positions are kept in pixels, so they are scaled with the pad: x 30 on a width of 100
    // becomes 60 on 200. A size of 0 is neither used nor remembered, so a pad that collapses and
    // returns is scaled from its last real size.
    if (lastWidth > 0 && lastHeight > 0 && w > 0 && h > 0)
    {
        const auto sx = (float) w / (float) lastWidth, sy = (float) h / (float) lastHeight;
        crosshair = { crosshair.x * sx, crosshair.y * sy };
        triggerPosition = { triggerPosition.x * sx, triggerPosition.y * sy };
    }

    if (w > 0 && h > 0)
    {
        lastWidth = w;
        lastHeight = h;
    }

    updateSnapshot();
}

// Gathers the whole visible state into one snapshot and publishes it. Without a parent or a field
// there are no coordinates to give, so it does nothing; callers need not check first.
void Pad::updateSnapshot()
{
    if (getParentComponent() == nullptr)
        return;

    auto* field = findTouchField();

    if (field == nullptr)
        return;

    const auto look = readLook();
    const auto t = look.thickness;
    const auto& inner = look.inner;
    const auto radius = std::min (0.5f * std::min (inner.getWidth(), inner.getHeight()), look.cornerPx);

    PadSnapshot s;
    // Both corners are converted to the field's coordinates, so the size follows any scaling
    // between the pad and the field.
    const auto topLeft = field->getLocalPoint (this, inner.getTopLeft());
    const auto bottomRight = field->getLocalPoint (this, inner.getBottomRight());
    s.bounds = { topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y };

    const auto centreOnField = field->getLocalPoint (this, crosshairPoint (radius));

    s.visible = isVisible();
    s.activeAmount = look.active ? 1.0f : activity >= 1 ? (float) activity / (float) maxActivity : 0.0f;
    s.cornerRadius = radius;
    s.borderThickness = t;
    s.impactFx = impactFxMode (node.getProperty (ids::impactFx), defaultImpactFx);
    s.impactFx2 = impactFxMode (node.getProperty (ids::impactFx2), defaultImpactFx2);
    // triggerSeconds is already in seconds, while the other stamps are in milliseconds and go
    // through wrappedSeconds; both wrap at 1000. A negative stamp means that it has not happened
    // yet.
    s.triggerTime = triggerSeconds < 0.0 ? PadSnapshot::never : (float) std::fmod (triggerSeconds, 1000.0);

    const juce::Point<float> centre { t / 2.0f + inner.getWidth() / 2.0f, t / 2.0f + inner.getHeight() / 2.0f };
    // Touch positions are given relative to the centre of the pad, unlike the line positions
    // below, which are in the field's coordinates.
    s.touchLocalPx = crosshair - centre;
    s.triggerTouchLocalPx = triggerPosition - centre;

    s.fillColour = look.fill.getARGB();
    s.borderColour = look.line.getARGB();
    // The renderer draws the line as it is, beyond the pad too
    s.ccLineWidth = crosshairWidth (look.fullLineWidth, crosshairBaseWidth (look.scale), s.activeAmount, std::numeric_limits<float>::max());

    if (isAxisShown (ids::ccx))
    {
        s.showsCcX = true;
        s.ccXPx = centreOnField.x;
    }

    if (isAxisShown (ids::ccy))
    {
        s.showsCcY = true;
        s.ccYPx = centreOnField.y;
    }

    s.edgeHitSide = (juce::uint8) edgeHitSide;
    s.edgeHitTime = edgeHitSide != 0 ? wrappedSeconds (edgeHitStamp) : PadSnapshot::never;
    s.instrumentLevel = instrumentCell;
    s.soundLevels = noteCells;
    s.bumpVector = bumpVector;
    s.squash = squash;
    s.bumpTime = bumpStamp < 0.0 ? PadSnapshot::never : wrappedSeconds (bumpStamp);
    // While a gesture with a shake zone lasts, the displacement follows the crosshair directly;
    // otherwise it is wherever the spring has got to.
    s.shakeDisplacement = hasShake() ? shakeAxes() : shakeDisplacement;
    s.shakeHitSide = (juce::uint8) shakeHitSide;
    s.shakeHitTime = shakeHitSide != 0 ? wrappedSeconds (shakeHitStamp) : PadSnapshot::never;

    for (const auto& zone : node)
    {
        if (zone.hasType (ids::TOP))          s.edgeSides |= top;
        else if (zone.hasType (ids::BOTTOM))  s.edgeSides |= bottom;
        else if (zone.hasType (ids::LEFT))    s.edgeSides |= left;
        else if (zone.hasType (ids::RIGHT))   s.edgeSides |= right;

        for (const auto& branch : zone)
        {
            const auto hasUp = branch.getChildWithName (ids::UP).isValid();
            const auto hasDown = branch.getChildWithName (ids::DOWN).isValid();

            // The bits match the sides passed to startZoneFlash: 1 for Y up, 2 for Y down, 4 for X
            // down, 8 for X up. A branch with both UP and DOWN on Y gives 3.
            if (branch.hasType (ids::SHAKE_Y))
                s.shakeSides |= (juce::uint8) ((hasUp ? 1 : 0) | (hasDown ? 2 : 0));
            else if (branch.hasType (ids::SHAKE_X))
                s.shakeSides |= (juce::uint8) ((hasUp ? 8 : 0) | (hasDown ? 4 : 0));
        }
    }

    publishSnapshot (std::move (s));
}

//==============================================================================
void Pad::startHitAnimation (int side)
{
    stampHit (side);
    updateSnapshot();
    repaint();
}

// The side is a bit as in shakeSides. Starting the timer again also changes its interval, which
// does not disturb a fade under way, since that counts down by the interval in use.
void Pad::startZoneFlash (int side)
{
    shakeHitSide = side;
    shakeHitStamp = now();
    updateSnapshot();
    startTimer (animationIntervalMs);
}

float Pad::secondsSinceHit() const          { return (float) ((now() - edgeHitStamp) * 0.001); }
float Pad::secondsSinceZoneFlash() const    { return (float) ((now() - shakeHitStamp) * 0.001); }

// False when no gesture is going on, because an invalid tree has no children.
bool Pad::hasShake() const
{
    return gestureNode.getChildWithName (ids::SHAKE_X).isValid() || gestureNode.getChildWithName (ids::SHAKE_Y).isValid();
}

// The crosshair's distance from the middle, from -1 to 1 on each axis that has a shake branch, and
// 0 on the others: x 75 on a width of 100 gives 0.5. Once gestureNode is cleared the result is
// zero, which is the spring's rest position.
juce::Point<float> Pad::shakeAxes() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto onX = gestureNode.getChildWithName (ids::SHAKE_X).isValid();
    const auto onY = gestureNode.getChildWithName (ids::SHAKE_Y).isValid();

    if (! (onX || onY) || w <= 0.0f || h <= 0.0f)
        return {};

    return { onX ? juce::jlimit (-1.0f, 1.0f, (crosshair.x - w / 2.0f) / (w / 2.0f)) : 0.0f,
             onY ? juce::jlimit (-1.0f, 1.0f, (crosshair.y - h / 2.0f) / (h / 2.0f)) : 0.0f };
}

void Pad::stampHit (int side)
{
    edgeHitSide = side;
    edgeHitStamp = now();
    startTimer (animationIntervalMs);
}

// Takes the crosshair as the trigger position, so the crosshair must be set before. It starts no
// timer: the fade begins when timerCallback next runs, for instance after the release.
void Pad::stampTrigger()
{
    activity = maxActivity;
    triggerSeconds = now() * 0.001;
    triggerPosition = crosshair;
}

void Pad::startWobble()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Points from the touch towards the middle; the lower bound of 1 avoids dividing by zero on an
    // empty pad. A touch in the top left corner gives (1, 1), which is shortened to length 1 and
    // then scaled to about (0.49, 0.49).
    auto dx = juce::jlimit (-1.0f, 1.0f, (w / 2.0f - crosshair.x) / std::max (w / 2.0f, 1.0f));
    auto dy = juce::jlimit (-1.0f, 1.0f, (h / 2.0f - crosshair.y) / std::max (h / 2.0f, 1.0f));
    const auto length = std::hypot (dx, dy);

    if (length > 1.0f)
    {
        dx /= length;
        dy /= length;
    }

    bumpVector = { wobbleStrength * dx, wobbleStrength * dy };
    squash = 1.0f;
    bumpStamp = now();
    updateSnapshot();
}

void Pad::startWobbleToward (juce::Point<float> vector, float squashAmount)
{
    bumpVector = vector;
    squash = squashAmount;
    bumpStamp = now();
    updateSnapshot();
}

void Pad::refreshAndRepaint()
{
    updateSnapshot();
    repaint();
}

// The reference of -1 stands for "no value yet", as controller values start at 0: trackShake takes
// the next value as its starting point instead of measuring a jump to it.
void Pad::armShakeTracking()
{
    for (auto& axis : shakeTracking)
        axis = { true, -1, 0 };
}

void Pad::endGesture()
{
    // The displacement has to be taken before gestureNode is cleared, since shakeAxes reads that
    // node. The spring then starts from where the finger left off, with no speed.
    if (hasShake())
    {
        shakeDisplacement = shakeAxes();
        shakeVelocity = {};
    }

    gestureNode = {};

    for (auto& axis : shakeTracking)
        axis = {};

    const PadSpring spring { shakeDisplacement.x, shakeDisplacement.y, shakeVelocity.x, shakeVelocity.y };

    // Only a displaced pad needs the spring. The stamp is set here so that the first step measures
    // time from the release, not from an older tick.
    if (! spring.isSettled ({}))
    {
        springStamp = now();
        startTimer (animationIntervalMs);
    }
}

void Pad::timerCallback()
{
    ++numTimerTicks;
    const auto animating = (edgeHitSide != 0 && secondsSinceHit() < motionSeconds)
                        || (shakeHitSide != 0 && secondsSinceZoneFlash() < motionSeconds);
    const auto t = now();
    auto springing = false, settledNow = false;

    const auto target = shakeAxes();

    // While the shake is held the spring is pinned to the target, with its speed and clock reset,
    // so no stored motion is released later.
    if (hasShake())
    {
        shakeDisplacement = target;
        shakeVelocity = {};
        springStamp = t;
    }
    else
    {
        PadSpring spring { shakeDisplacement.x, shakeDisplacement.y, shakeVelocity.x, shakeVelocity.y };
        // Stepped by the time that really passed, not by the timer's interval, so late ticks do
        // not slow the motion.
        spring.step (target, (float) ((t - springStamp) * 0.001));
        springStamp = t;

        if (spring.isSettled (target))
        {
            settledNow = shakeDisplacement != target;
            shakeDisplacement = target;
            shakeVelocity = {};
        }
        else
        {
            shakeDisplacement = { spring.x, spring.y };
            shakeVelocity = { spring.vx, spring.vy };
            springing = true;
        }
    }

    // activity counts milliseconds, so taking off the interval makes the fade last equally long at
    // either timer rate. This branch returns before the stop test below, which keeps the timer
    // alive until the fade reaches 0, even with no flash running.
    if (activity > 0)
    {
        activity = std::max (activity - getTimerInterval(), 0);
        refreshAndRepaint();
        return;
    }

    if (springing)
    {
        refreshAndRepaint();
        return;
    }

    if (! animating)
    {
        // The spring's last step lands exactly on its target: the renderer must see it there
        if (settledNow)
            updateSnapshot();

        stopTimer();
        return;
    }

    // Reached only while a flash runs with neither a fade nor a spring. The snapshot already holds
    // the start times, so nothing in it has to change.
    repaint();

    // The shake flash is drawn around the pad, beyond its bounds
    if (shakeHitSide != 0 && secondsSinceZoneFlash() < flashOutsideSeconds)
    {
        if (auto* parent = getParentComponent())
        {
            auto area = getBounds();

            // getBounds leaves the component's own transform out, so it is applied here to get the
            // area the parent really shows.
            if (isTransformed())
                area = area.transformedBy (getTransform());

            const auto w = std::max (getWidth(), 0), h = std::max (getHeight(), 0);
            parent->repaint (area.expanded (w, h));
        }
    }
}

//==============================================================================
void Pad::incomingNoteOn()
{
    // The player's own touch wins: the incoming note neither lights the pad nor replaces the
    // gesture.
    if (isTouched())
        return;

    incomingNoteHeld = true;
    stampTrigger();
    // The TOUCH zone is the default; the loop below replaces it with the first zone that holds
    // this note, if there is one.
    gestureNode = node.getChildWithName (ids::TOUCH);
    armShakeTracking();
    bumpVector = {};
    squash = 1.0f;
    bumpStamp = now();
    updateSnapshot();

    for (const auto& zone : node)
    {
        if (readInt (zone, ids::note).value_or (-1) != incomingNote)
            continue;

        gestureNode = zone;
        armShakeTracking();

        // The side bit and the direction of the push, inwards from the edge. y grows downwards, so
        // a hit on the top edge pushes along (0, 1).
        const auto edge = zone.hasType (ids::TOP)    ? std::make_pair (1, juce::Point<float> (0.0f, 1.0f))
                        : zone.hasType (ids::BOTTOM) ? std::make_pair (2, juce::Point<float> (0.0f, -1.0f))
                        : zone.hasType (ids::LEFT)   ? std::make_pair (4, juce::Point<float> (1.0f, 0.0f))
                        : zone.hasType (ids::RIGHT)  ? std::make_pair (8, juce::Point<float> (-1.0f, 0.0f))
                                                     : std::make_pair (0, juce::Point<float>());

        if (edge.first != 0)
        {
            stampHit (edge.first);
            bumpVector = edge.second;
            squash = edgeSquash;
            bumpStamp = now();
            updateSnapshot();
        }

        break;
    }

    refreshAndRepaint();
}

void Pad::incomingNoteOff()
{
    if (isTouched())
        return;

    incomingNoteHeld = false;
    refreshAndRepaint();
    // The fade interval is set before endGesture, which may replace it with the faster animation
    // interval if the spring has to run.
    startTimer (fadeIntervalMs);
    endGesture();
}

void Pad::incomingCcx (int value)
{
    if (isTouched())
        return;

    // 0..127 is spread over the width: value 64 on a width of 254 gives x 128. The crosshair is
    // set before trackShake, whose flash publishes a snapshot with it.
    crosshair.x = (float) std::round ((float) (value * getWidth()) / 127.0f);
    crosshairXSet = true;
    trackShake (xAxis, value);
    refreshAndRepaint();
}

void Pad::incomingCcy (int value)
{
    if (isTouched())
        return;

    // Turned over, because controller values grow upwards and y grows downwards: 127 is the top
    // edge, 0 the bottom.
    crosshair.y = (float) std::round ((float) ((127 - value) * getHeight()) / 127.0f);
    crosshairYSet = true;
    trackShake (yAxis, value);
    refreshAndRepaint();
}

//==============================================================================
// Gestures

juce::ValueTree Pad::getGestureNode (std::optional<int> edge) const
{
    const auto touch = node.getChildWithName (ids::TOUCH);

    if (! edge.has_value())
        return touch;

    // The edge is 0 left, 1 right, 2 top, 3 bottom. An edge without a zone of its own falls back
    // to TOUCH, which may be missing too, so callers have to test the result.
    const auto& type = *edge == 0 ? ids::LEFT : *edge == 1 ? ids::RIGHT : *edge == 2 ? ids::TOP : *edge == 3 ? ids::BOTTOM : ids::TOUCH;
    const auto zone = node.getChildWithName (type);
    return zone.isValid() ? zone : touch;
}

// A touch that starts on the pad. It counts as a touch, and triggers the pad, even when there is
// no TOUCH zone to play. beginTouch has to run before startWobble and stampTrigger, as both read
// the crosshair it sets.
void Pad::touchDown (int index, float velocity, juce::Point<float> position, juce::Time time)
{
    touches.insert (index);
    const auto zone = getGestureNode (std::nullopt);

    if (zone.isValid())
    {
        beginTouch (index, zone, velocity, position, time);
        startWobble();
    }
    else
    {
        bumpVector = {};
        squash = 1.0f;
        bumpStamp = now();
        updateSnapshot();
    }

    stampTrigger();
    updateSnapshot();
}

// A touch that slides in from outside, over an edge if one is given. Unlike touchDown, it is
// ignored altogether when no zone answers, so the index is not added to the touches either.
void Pad::touchEntered (int index, float velocity, juce::Point<float> position, std::optional<int> edge, juce::Time time)
{
    const auto zone = getGestureNode (edge);

    if (! zone.isValid())
        return;

    touches.insert (index);
    beginTouch (index, zone, velocity, position, time);
    stampTrigger();

    if (edge.has_value())
    {
        const auto e = *edge;
        startWobbleToward (e == 2 ? juce::Point<float> (0.0f, 1.0f) : e == 3 ? juce::Point<float> (0.0f, -1.0f)
                         : e == 0 ? juce::Point<float> (1.0f, 0.0f) : juce::Point<float> (-1.0f, 0.0f), edgeSquash);

        // When the edge fell back to the TOUCH zone there is no edge to flash; the pad is still
        // pushed from that side.
        if (! zone.hasType (ids::TOUCH))
            stampHit (e == 2 ? top : e == 3 ? bottom : e == 0 ? left : right);
    }
    else
    {
        startWobble();
    }

    updateSnapshot();
}

void Pad::touchMoved (int index, float, juce::Point<float> position, juce::Time time)
{
    // Only the touch that began last steers the crosshair and the controllers; older fingers still
    // on the pad are ignored.
    if (! tracking || index != trackedTouch)
        return;

    crosshair = toPad (position);
    crosshairXSet = crosshairYSet = true;
    refreshAndRepaint();
    sendAxisControllers (trackedNode, time);

    const auto w = (float) std::max (getWidth(), 1), h = (float) std::max (getHeight(), 1);
    trackShake (xAxis, clampByte (roundHalfAway (crosshair.x * 127.0f / w)));
    trackShake (yAxis, clampByte (127 - roundHalfAway (crosshair.y * 127.0f / h)));
}

void Pad::touchReleased (int index, juce::Point<float>, juce::Time time)
{
    // Every finger is taken off the list, but only the tracked one ends the notes. This comes
    // before the snapshot, so that the pad no longer counts this finger.
    touches.erase (index);

    if (! tracking || index != trackedTouch)
        return;

    refreshAndRepaint();
    startTimer (fadeIntervalMs);
    endTouch (time);
    tracking = false;
    trackedNode = {};
    endGesture();
}

void Pad::beginTouch (int index, const juce::ValueTree& zone, float velocity, juce::Point<float> position, juce::Time time)
{
    // The pad remembers one touch's notes at a time, so those of the previous touch are ended
    // before the fields are overwritten; otherwise their note-offs would be lost.
    endTouch (time);

    trackedTouch = index;
    tracking = true;
    trackedNode = zone;
    gestureNode = zone;
    armShakeTracking();

    crosshair = toPad (position);
    crosshairXSet = crosshairYSet = true;
    refreshAndRepaint();
    // Sent before the note-on, so that the controllers already hold the touch's position when the
    // note starts.
    sendAxisControllers (zone, time);

    const auto byte = velocityByte (velocity);

    if (const auto note = readNote (zone))
    {
        sendNoteOn (*note, byte, time);
        mainNote = *note;
        mainNoteSent = true;
    }

    const auto touchZone = node.getChildWithName (ids::TOUCH);

    // An edge zone plays the TOUCH note along with its own, unless it is exclusive: with LEFT on
    // 62 and TOUCH on 60, both sound. If the two are the same note it is sent once, so that one
    // note-off matches one note-on.
    if (! zone.hasType (ids::TOUCH) && ! (bool) zone.getProperty (ids::exclusive, false))
    {
        if (const auto touchNote = readNote (touchZone); touchNote.has_value() && ! (mainNoteSent && *touchNote == mainNote))
        {
            sendNoteOn (*touchNote, byte, time);
            companionNote = *touchNote;
            companionNoteSent = true;
        }
    }
}

// Sends the note-offs for what beginTouch started. Each flag is cleared as its note ends, so a
// second call sends nothing, and beginTouch and the destructor can call it whether or not a note
// sounds.
void Pad::endTouch (juce::Time time)
{
    if (companionNoteSent)
    {
        companionNoteSent = false;
        sendNoteOff (companionNote, time);
    }

    if (mainNoteSent)
    {
        mainNoteSent = false;
        sendNoteOff (mainNote, time);
    }
}

// The zone's own number wins even when it is 0, so an edge zone can switch off a controller that
// TOUCH has. 0 stands for no controller.
int Pad::readControllerNumber (const juce::ValueTree& zone, const juce::Identifier& axis) const
{
    if (const auto own = readInt (zone, axis))
        return *own;

    return readInt (node.getChildWithName (ids::TOUCH), axis).value_or (0);
}

void Pad::sendAxisControllers (const juce::ValueTree& zone, juce::Time time)
{
    if (! zone.isValid())
        return;

    const auto w = (float) std::max (getWidth(), 1), h = (float) std::max (getHeight(), 1);

    // On a width of 100, x 50 gives 63.5, rounded to 64. y is turned over after rounding, so the
    // middle of a height of 100 gives 63 and the top 127. The clamp covers a finger that has moved
    // beyond the pad.
    if (const auto n = readControllerNumber (zone, ids::ccx); n > 0)
        sendController (n, clampByte (roundHalfAway (crosshair.x * 127.0f / w)), time);

    if (const auto n = readControllerNumber (zone, ids::ccy); n > 0)
        sendController (n, clampByte (127 - roundHalfAway (crosshair.y * 127.0f / h)), time);
}

// Finds the turning points of a movement. While the value goes on in its direction the reference
// follows it, so it holds the furthest point; a turn counts once the value is more than the
// threshold away from there. With threshold 10 and values 60, 65, 71, 80, 75, 69, it signals up at
// 71 and down at 69.
void Pad::trackShake (Axis axis, int value)
{
    const auto shake = gestureNode.getChildWithName (axis == xAxis ? ids::SHAKE_X : ids::SHAKE_Y);

    if (! shake.isValid())
        return;

    // A negative threshold would trigger on every turn: it counts as none
    const auto threshold = std::max (readInt (shake, ids::threshold).value_or (0), 0);
    auto& state = shakeTracking[(size_t) axis];

    if (! state.armed)
        return;

    // The first value after arming only sets the starting point and cannot trigger.
    if (state.reference < 0)
    {
        state.reference = value;
        return;
    }

    const auto delta = value - state.reference;
    auto up = false, down = false;

    if (delta < 0)
    {
        if (state.direction < 0)
            state.reference = value;
        else if (delta < -threshold)
        {
            state.direction = -1;
            state.reference = value;
            down = true;
        }
    }
    else if (delta > 0)
    {
        if (state.direction > 0)
            state.reference = value;
        else if (delta > threshold)
        {
            state.direction = 1;
            state.reference = value;
            up = true;
        }
    }

    // The direction was updated above even when the node has no UP child, so a turn without an
    // effect still lets the next one the other way be found.
    if (up && shake.getChildWithName (ids::UP).isValid())
    {
        startZoneFlash (axis == xAxis ? 8 : 1);
        // Up on the Y axis is (0, -1), because y grows downwards on the screen.
        startWobbleToward (axis == xAxis ? juce::Point<float> (1.0f, 0.0f) : juce::Point<float> (0.0f, -1.0f), shakeSquash);
    }

    if (down && shake.getChildWithName (ids::DOWN).isValid())
    {
        startZoneFlash (axis == xAxis ? 4 : 2);
        startWobbleToward (axis == xAxis ? juce::Point<float> (-1.0f, 0.0f) : juce::Point<float> (0.0f, 1.0f), shakeSquash);
    }
}

//==============================================================================
namespace
{
    // The channel is the low half of the status byte, so plugin 3 turns 0x90 into 0x93. Ids above
    // 15 share the last channel; without the limit they would change the message type.
    int channelNibble (int pluginId)     { return juce::jlimit (0, 15, pluginId); }
}

void Pad::sendNoteOn (int note, int velocity, juce::Time time)
{
    sendMidi (juce::MidiMessage (0x90 | channelNibble (pluginId), note & 0x7F, juce::jlimit (1, 127, velocity)), time);
}

void Pad::sendNoteOff (int note, juce::Time time)
{
    sendMidi (juce::MidiMessage (0x80 | channelNibble (pluginId), note & 0x7F, 0), time);
}

void Pad::sendController (int number, int value, juce::Time time)
{
    // Controller numbers above 127 would land on another controller once cut to seven bits
    if (number <= 0 || number > 127)
        return;

    sendMidi (juce::MidiMessage (0xB0 | channelNibble (pluginId), number, clampByte (value)), time);
}

} // namespace gd_touchfield
