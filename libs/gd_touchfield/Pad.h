#pragma once

#include "WidgetComponent.h"

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace gd_touchfield
{

class TouchField;

/** The playable pad of the touch field, one for every PAD node of the map: its look (colours, border, corners,
    controller crosshair), its short animations, the light it shows for MIDI its PLUGIN played, and its gestures,
    which become notes and controllers sent through sendMidi. The renderer draws it from its snapshot; without one
    the pad paints itself.

    Message thread, except the snapshot (see WidgetComponent).
*/
class Pad : public WidgetComponent,
            private juce::Timer
{
public:
    // Edge zones (and the same bits for shake branches: SHAKE_Y UP 1, SHAKE_Y DOWN 2, SHAKE_X DOWN 4, SHAKE_X UP 8)
    enum Side : int { top = 1, bottom = 2, left = 4, right = 8 };

    enum Axis { xAxis = 0, yAxis = 1 };

    static constexpr int maxActivity = 200;             // ms of fading colour after a trigger
    static constexpr int animationIntervalMs = 16;      // hits, flashes and the spring
    static constexpr int fadeIntervalMs = 33;           // the colour fade after a release
    static constexpr double motionSeconds = 0.45;       // how long a hit or a flash animates

    /** The colours and sizes a pad is drawn with, read afresh from its node each time. */
    struct Look
    {
        juce::Colour colour, activeColour, bgColour, activeBgColour;
        juce::Colour fill, line;                        // what the activity makes of them now
        float scale = 0.0f;                             // pixels per map unit
        float borderPx = 1.0f, cornerPx = 2.0f;
        float thickness = 1.0f;                         // the border drawn, centred on the inner rectangle's edge
        float fullLineWidth = 1.0f;                     // controller lines of a played pad
        juce::Rectangle<float> inner;
        bool active = false;
    };

    Pad (SystemicProcessor& processor, juce::ValueTree node, int pluginId, int widgetId);
    ~Pad() override;

    //==============================================================================
    void touchDown (int index, float velocity, juce::Point<float> position, juce::Time time) override;
    void touchEntered (int index, float velocity, juce::Point<float> position, std::optional<int> edge, juce::Time time) override;
    void touchMoved (int index, float velocity, juce::Point<float> position, juce::Time time) override;
    void touchReleased (int index, juce::Point<float> position, juce::Time time) override;

    void incomingNoteOn() override;
    void incomingNoteOff() override;
    void incomingCcx (int value) override;
    void incomingCcy (int value) override;

    void updateSnapshot() override;

    void paint (juce::Graphics& g) override;

    /** The drawing in grid mode: whole-pixel fill, outline and crosshair, so that every light of a coarse grid
        is either lit by the pad or not.
    */
    void paintGrid (juce::Graphics& g, const Look& look);
    void resized() override;

    /** The animation tick: the colour fade, the shake spring and the hit and flash repaints. */
    void timerCallback() override;

    //==============================================================================
    /** An edge gesture previewed: TOP 1, BOTTOM 2, LEFT 4, RIGHT 8. */
    void startHitAnimation (int side);

    /** A shake branch flashed (shake side bits). */
    void startZoneFlash (int side);

    float secondsSinceHit() const;
    float secondsSinceZoneFlash() const;

    /** The zone being played or lit has a shake branch. */
    bool hasShake() const;

    /** Where the crosshair pulls the shake pictogram, -1..1 on each axis that has a shake branch. */
    juce::Point<float> shakeAxes() const;

    Look readLook() const;

    /** Zero while the pad rests; counts down from maxActivity in the timer ticks after a trigger. */
    int getActivityLevel() const noexcept       { return activity; }
    bool isAnimating() const                    { return isTimerRunning(); }
    int getAnimationIntervalMs() const          { return getTimerInterval(); }
    bool isTouched() const noexcept             { return ! touches.empty(); }
    int getNumTimerTicks() const noexcept       { return numTimerTicks; }   // a resting pad adds none
    juce::Point<float> getCrosshair() const noexcept    { return crosshair; }

    /** The time base of every stamp, in milliseconds; tests hand in a clock of their own. */
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    //==============================================================================
    /** "squashBounce" 3, "shakyBorders" 7, any other text 0, a missing property the fallback. */
    static int impactFxMode (const juce::var& property, int fallback);

    /** A silent pad's colour: saturation x 0.2, then brightness x 0.3. */
    static juce::Colour shadeColour (juce::Colour c);

    /** A touch's velocity 0..1 as a note-on velocity 1..127. */
    static int velocityByte (float velocity);

private:
    struct ShakeTracking
    {
        bool armed = false;
        int reference = -1;
        int direction = 0;
    };

    double now() const                          { return clock(); }
    TouchField* findTouchField() const;
    juce::Point<float> toPad (juce::Point<float> fieldPosition) const;

    void stampHit (int side);
    void stampTrigger();
    void startWobble();
    void startWobbleToward (juce::Point<float> vector, float squashAmount);
    void refreshAndRepaint();
    void endGesture();
    void armShakeTracking();

    juce::ValueTree getGestureNode (std::optional<int> edge) const;
    void beginTouch (int index, const juce::ValueTree& zone, float velocity, juce::Point<float> position, juce::Time time);
    void endTouch (juce::Time time);
    void sendAxisControllers (const juce::ValueTree& zone, juce::Time time);
    int readControllerNumber (const juce::ValueTree& zone, const juce::Identifier& axis) const;
    void trackShake (Axis axis, int value);

    void sendNoteOn (int note, int velocity, juce::Time time);
    void sendNoteOff (int note, juce::Time time);
    void sendController (int number, int value, juce::Time time);

    juce::Point<float> crosshairPoint (float margin) const;
    float crosshairBaseWidth (float scale) const;
    bool isAxisShown (const juce::Identifier& axis) const;
    int soleEdgeZone() const;
    bool showsGestureMarks() const;

    std::set<int> touches;
    int trackedTouch = -1;
    bool tracking = false;
    juce::ValueTree trackedNode;

    int mainNote = -1, companionNote = -1;
    bool mainNoteSent = false, companionNoteSent = false;

    juce::Point<float> crosshair;
    bool crosshairXSet = false, crosshairYSet = false;
    int lastWidth = 0, lastHeight = 0;

    int activity = 0;
    int edgeHitSide = 0;
    double edgeHitStamp = -1.0e9;

    PadSnapshot::LevelCell instrumentCell;
    std::shared_ptr<std::vector<PadSnapshot::LevelCell>> noteCells;

    juce::Point<float> bumpVector;
    float squash = 0.0f;
    double bumpStamp = -1.0e9;

    std::array<ShakeTracking, 2> shakeTracking {};
    juce::ValueTree gestureNode;

    int shakeHitSide = 0;
    double shakeHitStamp = -1.0e9;

    juce::Point<float> shakeDisplacement, shakeVelocity;
    double springStamp = 0.0;

    double triggerSeconds = -1000.0;
    juce::Point<float> triggerPosition;

    bool incomingNoteHeld = false;
    int numTimerTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (Pad)
};

} // namespace gd_touchfield
