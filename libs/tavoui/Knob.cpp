/*
 * Implements a rotary control in three cooperating parts. The dial turns mouse input into value
 * changes or, in amount mode, into deltas that leave its own value alone. The knob forwards these
 * to its owner's callbacks, paints the value, caption and modulation arcs, and runs the typed
 * entry. The look-and-feel paints the dial; style, highlight and amount mode reach it as
 * properties set on the slider, the object it is given to draw. A finished drag or an accepted
 * entry ends in onGestureEnd.
 */
#include "Knob.h"

#include "Fonts.h"
#include "Theme.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    using tavoui::palette;

    // The knob's setters write these slider properties and drawRotarySlider reads them. Colours
    // travel as signed ints holding the ARGB bits, so the reader casts back to uint32.
    const juce::Identifier dialSizeId { "tavo.dialSize" };
    const juce::Identifier dialStrokeId { "tavo.dialStroke" };
    const juce::Identifier dialTintId { "tavo.dialTint" };
    const juce::Identifier highlightId { "tavo.highlight" };
    const juce::Identifier amountModeId { "tavo.amountMode" };

    // Angles run clockwise from twelve o'clock: the travel starts at 225 degrees, lower left, and
    // covers 270 degrees to the lower right.
    constexpr float sweepStart = juce::MathConstants<float>::pi * 1.25f;
    constexpr float sweep = juce::MathConstants<float>::pi * 1.5f;
    constexpr float arcThreshold = 0.002f;
    constexpr double amountDragPx = 150.0;       // an upward drag of 150 px is an amount of 1
    constexpr double fineAmountDragPx = 600.0;   // with Ctrl

    // Uses the same angle convention as addCentredArc, so pointers and dots line up with the arcs:
    // 0 is straight up, pi / 2 is to the right.
    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to, float width,
                    juce::PathStrokeType::EndCapStyle caps)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, caps));
    }

    // lock is 0 when free and 1 when held, and guards current. The weak pointer lets the last
    // knob's release destroy the look instead of keeping it until exit.
    struct SharedKnobLook
    {
        std::atomic<int> lock { 0 };
        std::weak_ptr<Simple2KnobLookAndFeel> current;
    };

    SharedKnobLook& sharedKnobLook()
    {
        static SharedKnobLook shared;
        return shared;
    }

    juce::String withoutPercentAndSpaces (const juce::String& text)
    {
        return text.removeCharacters ("% ").trim();
    }

    // An amount as the editor proposes it: digits with an optional leading "+" and one decimal point
    std::optional<double> parseAmount (const juce::String& text)
    {
        auto rest = withoutPercentAndSpaces (text);
        if (rest.startsWithChar ('+'))
            rest = rest.substring (1);

        // A minus sign, a letter, a second point or a point without digits yields no value, so the
        // caller changes nothing.
        if (rest.isEmpty() || ! rest.containsOnly ("0123456789.") || rest.indexOfChar ('.') != rest.lastIndexOfChar ('.')
            || ! rest.containsAnyOf ("0123456789"))
            return std::nullopt;

        return rest.getDoubleValue();
    }
}

std::shared_ptr<Simple2KnobLookAndFeel> sharedKnobLookAndFeel()
{
    auto& shared = sharedKnobLook();
    constexpr int spinsBeforeYield = 20;

    for (int tries = 0;; ++tries)
    {
        // A failed exchange overwrites expected with the value it found, so it is reset on each
        // try; otherwise the next try would match a held lock.
        int expected = 0;
        if (shared.lock.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            break;

        if (tries >= spinsBeforeYield)
            std::this_thread::yield();
    }

    // Gives a strong reference, or null once the last knob has gone. Doing this under the spin
    // lock keeps two threads from each creating an instance.
    auto instance = shared.current.lock();
    if (instance == nullptr)
    {
        instance = std::make_shared<Simple2KnobLookAndFeel>();
        shared.current = instance;
    }

    shared.lock.store (0, std::memory_order_release);
    return instance;
}

void Simple2KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                               float startAngle, float endAngle, juce::Slider& slider)
{
    const auto& props = slider.getProperties();
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat();
    const auto centre = area.getCentre();
    const auto angle = startAngle + position * (endAngle - startAngle);
    const auto highlight = props.contains (highlightId) ? std::optional<juce::Colour> (juce::Colour ((juce::uint32) (int) props[highlightId]))
                                                        : std::nullopt;

    if (! props.contains (dialSizeId))
    {
        const auto circle = juce::Rectangle<float> (24.0f, 24.0f).withCentre (centre);
        g.setColour (palette[4]);
        g.fillEllipse (circle);

        g.setColour (highlight.value_or (palette[slider.isEnabled() ? 6 : 5]));
        g.drawEllipse (circle.reduced (1.0f), 2.0f);

        g.setColour (palette[slider.isEnabled() ? 6 : 7]);
        g.drawLine (juce::Line<float> (onCircle (centre, 3.0f, angle), onCircle (centre, 9.0f, angle)), 2.0f);
        return;
    }

    const auto size = (float) (double) props[dialSizeId];
    const auto stroke = props.contains (dialStrokeId) ? (float) (double) props[dialStrokeId] : 4.0f;
    const auto colour = highlight.value_or (props.contains (dialTintId) ? juce::Colour ((juce::uint32) (int) props[dialTintId])
                                                                         : palette[6]);
    // The radius leaves room for the stroke: size 40 gives 17, and the pointer then ends 12 px
    // from the centre.
    const auto r = size / 2.0f - 3.0f;

    g.setColour (colour.withAlpha ((juce::uint8) 0x66));
    strokeArc (g, centre, r, startAngle, endAngle, stroke, juce::PathStrokeType::rounded);

    // The value arc grows from zero when the range spans it, otherwise from the minimum. With a
    // range of -1 to 1, origin is 0.5: a value of 0.5 sits at position 0.75 and fills 0.5 to 0.75,
    // a value of -0.5 fills 0.25 to 0.5.
    auto origin = 0.0f;
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        origin = (float) slider.valueToProportionOfLength (0.0);

    if (! (bool) props.getWithDefault (amountModeId, false) && std::abs (position - origin) >= arcThreshold)
    {
        const auto from = std::min (position, origin), to = std::max (position, origin);
        g.setColour (colour);
        strokeArc (g, centre, r, startAngle + from * (endAngle - startAngle), startAngle + to * (endAngle - startAngle),
                   stroke, juce::PathStrokeType::rounded);
    }

    g.setColour (palette[6]);
    g.drawLine (juce::Line<float> (centre, onCircle (centre, r - 5.0f, angle)), 2.0f);
}

Knob::Dial::Dial()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
}

void Knob::Dial::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() && onRightClick)
    {
        // The base slider never sees this press, so the flag keeps the following drag and release
        // from reaching it too.
        pressConsumed = true;
        onRightClick (e);
        return;
    }

    // A disabled dial still hears the mouse: it starts no drag of either kind
    if (! isEnabled())
        return;

    if (amountMode)
    {
        // A separate flag from amountMode, so a drag that began as an amount edit ends as one even
        // if the mode changes midway.
        amountDragActive = true;
        e.source.enableUnboundedMouseMovement (true);
        if (onAmountDragStart)
            onAmountDragStart();
        return;
    }

    // snapValue counts whole steps from here, so it is recorded before the base class handles the
    // press.
    dragStartValue = getValue();
    juce::Slider::mouseDown (e);
}

void Knob::Dial::mouseDrag (const juce::MouseEvent& e)
{
    if (amountDragActive)
    {
        // The distance is taken from the press, not from the last event, so each delta is the
        // total so far: 75 px up gives 0.5, or 0.125 with Ctrl.
        const auto px = std::round (e.mouseDownPosition.y - e.position.y);
        if (onAmountDrag)
            onAmountDrag ((float) (px / (e.mods.isCtrlDown() ? fineAmountDragPx : amountDragPx)));
        return;
    }

    if (pressConsumed || ! isEnabled())
        return;

    if (wholeSteps && e.mods.isShiftDown())
    {
        if (! fineActive)
        {
            fineActive = true;
            fineStartY = e.y;
            fineStartValue = getValue();
        }

        // One pixel is 0.01: from 3, moving 25 px up gives 3.25. This sets the value directly,
        // without the whole-step rounding in snapValue.
        const auto v = std::round (((fineStartY - e.y) * 0.01 + fineStartValue) * 100.0) / 100.0;
        setValue (v, juce::sendNotificationAsync);
        return;
    }

    if (fineActive)
    {
        // Once Shift is released the base slider is pressed afresh at the current spot; without
        // this it would measure from the original press and jump.
        fineActive = false;
        dragStartValue = getValue();
        juce::Slider::mouseDown (e);
    }

    juce::Slider::mouseDrag (e);
}

// A whole-step drag moves by whole steps from where it started: the slider sets and reports only such values
double Knob::Dial::snapValue (double attemptedValue, DragMode dragMode)
{
    // From 3.25, an attempted 5.7 is 2.45 away, rounds to 2 steps and gives 5.25: a fraction set
    // with Shift survives.
    if (wholeSteps && dragMode != notDragging)
        return juce::jlimit (getMinimum(), getMaximum(), dragStartValue + std::round (attemptedValue - dragStartValue));

    return attemptedValue;
}

void Knob::Dial::mouseUp (const juce::MouseEvent& e)
{
    if (amountDragActive)
    {
        e.source.enableUnboundedMouseMovement (false);
        if (onAmountDragEnd)
            onAmountDragEnd();
    }
    else if (! pressConsumed)
    {
        juce::Slider::mouseUp (e);
    }

    pressConsumed = false;
    amountDragActive = false;
    fineActive = false;
}

void Knob::Dial::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    if (amountMode)
    {
        if (! e.mods.isPopupMenu() && onAmountDoubleClick)
            onAmountDoubleClick (e);
        return;
    }

    juce::Slider::mouseDoubleClick (e);
}

// In amount mode the wheel does nothing, while a disabled dial hands it to the parent so that a
// scrolling container can still move.
void Knob::Dial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (amountMode)
        return;

    if (isEnabled())
        juce::Slider::mouseWheelMove (e, wheel);
    else if (auto* parent = getParentComponent())
        parent->mouseWheelMove (e.getEventRelativeTo (parent), wheel);
}

Knob::Knob()
    : lookAndFeel (sharedKnobLookAndFeel())
{
    dial.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    dial.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    dial.setRotaryParameters (sweepStart, sweepStart + sweep, true);
    dial.setLookAndFeel (lookAndFeel.get());

    dial.onValueChange = [this]
    {
        onValueChange (dial.getValue());
        repaint();
    };
    dial.onDragEnd = [this] { onGestureEnd(); };
    dial.onAmountDragEnd = [this] { onGestureEnd(); };
    // Set even if the knob has no onRightClick, so the dial consumes every popup press instead of
    // starting a value drag. The check is made at call time, so the owner may assign its callback
    // later.
    dial.onRightClick = [this] (const juce::MouseEvent& e)
    {
        if (onRightClick)
            onRightClick (e);
    };
    dial.onAmountDragStart = [this] { onAmountEdit (activeOffsetSum()); };
    dial.onAmountDoubleClick = [this] (const juce::MouseEvent& e) { onAmountDoubleClick (e); };
    dial.onAmountDrag = [this] (float delta) { onAmountDrag (delta); };
    addAndMakeVisible (dial);

    addChildComponent (editor);
    editor.onReturnKey = [this] { applyEditor(); };
    // Hiding the editor also makes it lose focus. applyEditor ignores a hidden editor, so Return
    // applies once and Escape applies nothing.
    editor.onFocusLost = [this] { applyEditor(); };
    editor.onEscapeKey = [this] { cancelEditor(); };
}

Knob::~Knob()
{
    // The dial must drop its raw pointer before the shared look can be released with this knob.
    dial.setLookAndFeel (nullptr);
}

void Knob::setRange (float min, float max, float defaultValue, juce::String newCaption,
                     std::function<juce::String (double)> newFormatter, double interval)
{
    dial.setRange (min, max, interval);
    // The default is only the target of a double-click or Alt-click; the dial is not moved to it
    // here.
    dial.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
    caption = std::move (newCaption);
    formatter = std::move (newFormatter);
    repaint();
}

void Knob::setDialStyle (float size, float stroke, juce::Colour tint)
{
    dialSize = size;
    auto& props = dial.getProperties();
    props.set (dialSizeId, (double) size);
    props.set (dialStrokeId, (double) stroke);
    props.set (dialTintId, (int) tint.getARGB());
    repaint();
    dial.repaint();
}

void Knob::setHighlight (std::optional<juce::Colour> colour)
{
    if (colour == highlight)
        return;

    highlight = colour;
    if (colour)
        dial.getProperties().set (highlightId, (int) colour->getARGB());
    else
        dial.getProperties().remove (highlightId);

    repaint();
    dial.repaint();
}

void Knob::setMarks (std::vector<Mark> newMarks)
{
    if (newMarks == marks)
        return;

    marks = std::move (newMarks);
    repaint();
}

void Knob::setAmountMode (bool shouldBeInAmountMode)
{
    // The mode is held three times and must stay in step: here for typed entry, in the dial for
    // the mouse and in the property for painting.
    amountMode = shouldBeInAmountMode;
    dial.amountMode = shouldBeInAmountMode;
    dial.getProperties().set (amountModeId, shouldBeInAmountMode);
    repaint();
    dial.repaint();
}

void Knob::setLayoutMode (int mode)
{
    layoutMode = mode;
    // Called by hand because the size has not changed, so the framework would not lay out again.
    resized();
    repaint();
}

void Knob::setCaptionSelected (bool isSelected, juce::Colour pillColour)
{
    captionSelected = isSelected;
    captionPillColour = pillColour;
    repaint();
}

juce::Rectangle<int> Knob::dialArea() const
{
    if (layoutMode == 1)
        return { 0, 0, std::min (getWidth(), getHeight()), getHeight() };

    if (layoutMode == 2)
        return { 0, -dialOffset, getWidth(), std::min (getHeight(), dial.getBottom() + dialOffset) };

    // The text gets 23 px, but the dial keeps at least 26 px if the knob has them: height 60 gives
    // 37, 40 gives 26 and 20 gives 20.
    return { 0, -dialOffset, getWidth(), std::min (getHeight(), std::max (26, getHeight() - textHeight)) };
}

juce::Rectangle<int> Knob::textArea() const
{
    if (layoutMode == 1)
    {
        const auto left = dialArea().getRight() + 2;
        return { left, 0, std::max (0, getWidth() - left), getHeight() };
    }

    return { 0, dialArea().getBottom(), getWidth(), 13 };
}

void Knob::resized()
{
    if (layoutMode != 2)
        dial.setBounds (dialArea());
}

// The unscaled offsets of the active marks form the amount being edited: 0.3 and -0.1 active with
// 0.2 inactive give 0.2.
float Knob::activeOffsetSum() const
{
    auto sum = 0.0f;
    for (const auto& mark : marks)
        if (mark.active)
            sum += mark.offset;
    return sum;
}

// One rectangle serves painting, hover and clicks, so they cannot drift apart. It is the text plus
// 12 px, capped at the knob's width; with a value line it starts 10 px below the dial area,
// otherwise 1 px above its lower edge.
juce::Rectangle<float> Knob::captionPill() const
{
    const auto text = dialSize > 0.0f ? caption.toUpperCase() : caption;
    const auto width = std::min ((float) getWidth(), tavoui::font (3, false).getStringWidthFloat (text) + 12.0f);
    const auto top = (float) dialArea().getBottom() + (formatter ? 10.0f : -1.0f);
    return { ((float) getWidth() - width) / 2.0f, top, width, 13.0f };
}

void Knob::paint (juce::Graphics& g)
{
    const auto font = tavoui::font (3, false);
    g.setFont (font);

    if (layoutMode == 1)
    {
        if (formatter && ! editor.isVisible())
        {
            g.setColour (palette[6]);
            g.drawFittedText (formatter (dial.getValue()), textArea(), juce::Justification::centredLeft, 1, 0.6f);
        }
        return;
    }

    auto top = dialArea().getBottom();

    if (formatter && ! editor.isVisible())
    {
        g.setColour (palette[6]);
        g.drawText (formatter (dial.getValue()), juce::Rectangle<int> (0, top, getWidth(), 11), juce::Justification::centred, true);
        top += 11;
    }

    if (caption.isEmpty())
        return;

    const auto text = dialSize > 0.0f ? caption.toUpperCase() : caption;

    if (onCaptionClick)
    {
        const auto pill = captionPill();
        if (captionSelected)
        {
            g.setColour (captionPillColour);
            g.fillRoundedRectangle (pill, pill.getHeight() / 2.0f);
            g.setColour (palette[0]);
        }
        else
        {
            g.setColour (captionPillColour);
            g.drawRoundedRectangle (pill.reduced (0.5f), pill.getHeight() / 2.0f - 0.5f, 1.0f);
            g.setColour (palette[captionHovered ? 6 : 8]);
        }

        g.drawText (text, pill, juce::Justification::centred, false);
        return;
    }

    g.setColour (highlight.value_or (palette[8]));
    g.drawText (text, juce::Rectangle<int> (0, top, getWidth(), 12), juce::Justification::centred, true);
}

void Knob::paintOverChildren (juce::Graphics& g)
{
    const auto centre = dial.getBounds().toFloat().getCentre();
    auto radius = (dialSize > 0.0f ? dialSize / 2.0f : 14.5f) + 2.0f;
    const auto current = (float) dial.valueToProportionOfLength (dial.getValue());
    const auto angleOf = [] (float p) { return sweepStart + p * sweep; };
    // positionMapping turns an offset into an absolute position, not a distance; without it the
    // offset is added to the current position.
    const auto map = [this, current] (float offset) { return positionMapping ? positionMapping (offset) : current + offset; };

    if (guideRings)
    {
        g.setColour (palette[6].withAlpha ((juce::uint8) 18));
        for (int i = 0; i < 4; ++i)
        {
            const auto r = radius + 1.75f + 3.0f * (float) i;
            g.drawEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre), 1.0f);
        }
    }

    auto total = 0.0f;
    auto drawn = 0;

    for (const auto& mark : marks)
    {
        if (mark.offset == 0.0f)
            continue;

        const auto colour = juce::Colour (mark.colour);
        // The fainter arc shows the full offset, the solid one the scaled offset. At 0.4 with
        // offset 0.3 and scale 0.5 they reach 0.7 and 0.55.
        const auto target = map (mark.offset);

        if (std::abs (target - current) >= arcThreshold)
        {
            g.setColour (colour.withAlpha (colour.getFloatAlpha() * 0.75f));
            strokeArc (g, centre, radius, angleOf (std::min (current, target)), angleOf (std::max (current, target)), 2.5f,
                       juce::PathStrokeType::butt);
        }

        const auto modulated = map (mark.offset * mark.scale);
        if (std::abs (modulated - current) >= arcThreshold)
        {
            g.setColour (colour);
            strokeArc (g, centre, radius, angleOf (std::min (current, modulated)), angleOf (std::max (current, modulated)), 3.5f,
                       juce::PathStrokeType::butt);
        }

        total += mark.offset * mark.scale;
        radius += 3.0f;
        ++drawn;
    }

    if (drawn > 0)
    {
        // The scaled offsets are summed before mapping, since a custom mapping need not be
        // additive. The clamp holds the dot within the travel: 0.8 plus 0.4 ends at 1.
        const auto p = juce::jlimit (0.0f, 1.0f, map (total));
        const auto dot = onCircle (centre, dialSize > 0.0f ? dialSize / 2.0f - 3.0f : 11.0f, angleOf (p));
        g.setColour (palette[6]);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (dot));
    }
}

void Knob::mouseMove (const juce::MouseEvent& e)
{
    // The pill is tested first because, with a value line, it overlaps the bottom 3 px of the
    // value strip; mouseDown uses the same order.
    const auto overPill = onCaptionClick && caption.isNotEmpty() && layoutMode != 1 && captionPill().contains (e.position);

    if (overPill != captionHovered)
    {
        captionHovered = overPill;
        repaint();
    }

    if (overPill)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (formatter && textArea().contains (e.getPosition()))
        setMouseCursor (juce::MouseCursor::IBeamCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void Knob::mouseExit (const juce::MouseEvent&)
{
    captionHovered = false;
    repaint();
}

// Presses on the dial go to the dial itself, so this handles the area around it. The caption
// reacts even on a disabled knob, but the value editor does not open there.
void Knob::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;

    if (onCaptionClick && caption.isNotEmpty() && layoutMode != 1 && captionPill().contains (e.position))
        onCaptionClick();
    else if (formatter && isEnabled() && textArea().contains (e.getPosition()))
        openValueEditor();
}

juce::String Knob::valueEditorText() const
{
    if (amountMode)
    {
        const auto percent = juce::roundToInt (activeOffsetSum() * 100.0f);
        return (percent > 0 ? "+" : "") + juce::String (percent) + " %";
    }

    return formatter ? formatter (dial.getValue()) : juce::String (dial.getValue());
}

void Knob::openValueEditor()
{
    editor.setFont (tavoui::font (3, false));
    editor.setJustification (layoutMode == 1 ? juce::Justification::centredLeft : juce::Justification::centred);
    editor.setSelectAllWhenFocused (true);
    editor.setColour (juce::TextEditor::backgroundColourId, palette[0]);
    editor.setColour (juce::TextEditor::outlineColourId, palette[9]);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, palette[9]);
    editor.setColour (juce::TextEditor::textColourId, palette[6]);

    if (layoutMode == 1)
    {
        const auto area = textArea();
        editor.setBounds (area.withSizeKeepingCentre (area.getWidth(), 16));
    }
    else
    {
        const auto top = textArea().getY() - 2;
        editor.setBounds (juce::Rectangle<int> (0, top, getWidth(), 17).getIntersection (getLocalBounds()));
    }

    editor.setText (valueEditorText(), false);
    editor.setVisible (true);
    editor.grabKeyboardFocus();
    editor.selectAll();
    repaint();
}

void Knob::cancelEditor()
{
    editor.setVisible (false);
    repaint();
}

void Knob::applyEditor()
{
    if (! editor.isVisible())
        return;

    const auto text = editor.getText();
    editor.setVisible (false);
    repaint();

    if (amountMode)
    {
        if (const auto number = parseAmount (text))
        {
            // Typing replays a drag in one go: onAmountEdit gets the raw amount, then onAmountDrag
            // the clamped step from the current sum. With the sum still at 0.2, "150" reports 1.5
            // and then a delta of 0.8.
            const auto a = (float) (*number / 100.0);
            onAmountEdit (a);
            onAmountDrag (juce::jlimit (-1.0f, 1.0f, a) - activeOffsetSum());
            onGestureEnd();
        }
        return;
    }

    // The second member says whether the text counts as a value; an empty text leaves the dial
    // alone unless valueFromText accepts it.
    std::pair<double, bool> parsed { 0.0, false };

    if (valueFromText)
        parsed = valueFromText (text);
    else if (text.trim().isNotEmpty())
        parsed = { text.trim().getDoubleValue(), true };

    // A text read as not-a-number ("nan") is no value: no range clamps it, and the dial would keep it
    if (parsed.second && ! std::isnan (parsed.first))
    {
        // The change is sent asynchronously, so onGestureEnd runs before onValueChange here. It
        // also runs when the typed value equals the old one.
        dial.setValue (juce::jlimit (dial.getMinimum(), dial.getMaximum(), parsed.first), juce::sendNotificationAsync);
        onGestureEnd();
    }
}
