#pragma once

#include "PadLightingParams.h"
#include "PadSnapshot.h"
#include "SystemicProcessor.h"
#include "WidgetComponent.h"

#include <gd_networking/DelayedCalls.h>
#include <gd_networking/TimerCallbackCaller.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace juce { class OpenGLContext; }

namespace gd_touchfield
{

class GLTouchFieldRenderer;

/** The play surface: shows the session map of one SystemicProcessor as widget components laid out in map units,
    and turns mouse and touch input into per-widget touches, including widgets a fast stroke crosses between two
    events. The renderer reads what it publishes here behind spin locks and atomics.

    Message thread, except what the renderer reads (see the locks).
*/
class TouchField : public juce::Component,
                   private juce::ValueTree::Listener,
                   public SystemicProcessor::SessionEditListener,
                   private juce::Timer,
                   public gd_networking::TimerCallbackCaller
{
public:
    using WidgetKey = std::pair<int, int>;      // (pluginId, widgetId)

    enum FitMode { fill = 0, fit = 1, stretch = 2 };

    static constexpr int maxActiveTouches = 8;
    static constexpr size_t maxTrailPoints = 64;
    static constexpr int numDebugSlots = 10;

    static constexpr int frameIntervalMs = 16;          // frames keep coming at this pace while a renderer is attached
    static constexpr double touchFrameIntervalMs = 15;  // touches get a frame at once, but no more often than this
    static constexpr int resizeNudgeDelayMs = 250;

    struct TouchSlot
    {
        juce::Point<float> position;
        float pressure = 0.0f;
        bool active = false;
    };

    struct TrailPoint
    {
        int index = 0;
        float x = 0.0f, y = 0.0f;
        bool press = false;     // the point begins a touch
    };

    /** A polygon shown in place of the session's widgets, in map units and ARGB. */
    struct SceneShape
    {
        std::array<juce::Point<float>, 4> polygon {};
        int corners = 0;
        juce::uint32 borderColour = 0;
        std::array<int, 4> cornerKinds {};
        juce::uint32 fillColour = 0;
        juce::uint32 seamColour = 0;
        int sceneItemId = 0;
    };

    struct SceneOptions
    {
        bool borderless = false;
        float paddingPx = 0.0f;
        bool sceneMode = false;
    };

    /** A light a stage adds to the frame: a disc at (x, y) in component px. */
    struct StageEmitter
    {
        float x = 0.0f, y = 0.0f, radius = 0.0f;
        juce::uint32 colour = 0;
        float intensity = 0.0f;
        juce::uint8 quiet = 0;
    };

    /** Extra OpenGL content that an editor panel lays over or around the play surface. Every call comes on the
        renderer's OpenGL thread while it holds the field's stage lock.
    */
    class GLStage
    {
    public:
        virtual ~GLStage() = default;

        /** Once per frame before the pads are drawn: may scale padFactors (one per pad index, all 1 on entry) and
            append lights. time is the high-resolution clock in seconds, not wrapped.
        */
        virtual void prepareFrame (double time, float componentWidth, float componentHeight,
                                   std::vector<float>& padFactors, std::vector<StageEmitter>& emitters) = 0;

        /** True when the stage wants the scene drawn into a texture and composites it itself. */
        virtual bool wantsSceneTexture()    { return true; }

        /** Draws the final picture into targetFramebuffer from the scene texture. */
        virtual void compositeScene (juce::uint32 sceneTexture, juce::uint32 targetFramebuffer, int viewportWidth,
                                     int viewportHeight, float componentWidth, float componentHeight, double time) = 0;

        /** Frees the stage's GL objects; the context is current and about to close. */
        virtual void releaseGL() = 0;
    };

    explicit TouchField (SystemicProcessor& processor);
    ~TouchField() override;

    //==============================================================================
    juce::Rectangle<float> getVisibleMapArea() const;
    juce::Point<float> componentPointToMap (juce::Point<float> p) const;
    juce::Point<float> mapPointToComponent (juce::Point<float> q) const;

    void refreshLayout();
    void layoutWidgets();
    void rebuildWidgetComponents();
    void pushVisibleAreaToRenderer();
    void pushWidgetsToRenderer();
    void publishWidgetList();

    void showWidgets (std::vector<SceneShape> shapes, SceneOptions options);

    //==============================================================================
    void touchDown (int index, juce::Point<float> position, float pressure, juce::Time time);
    void touchMoved (int index, juce::Point<float> position, float pressure, juce::Time time);
    void touchUp (int index, juce::Point<float> position, juce::Time time);
    juce::Array<WidgetComponent*> widgetsAt (juce::Point<float> position) const;

    /** Draws the surface with the OpenGL renderer from now on (OpenGL 3.2 through a context of its own). */
    void attachRenderer();

    /** Back to the software path: the context is detached and the renderer destroyed. */
    void detachRenderer();

    /** Asks the renderer for a frame: at once, but at most one per 15 ms; nothing without a renderer. */
    void requestFrame();

    bool hasRenderer() const noexcept                   { return renderer != nullptr; }
    GLTouchFieldRenderer* getRenderer() const noexcept  { return renderer.get(); }
    juce::OpenGLContext* getOpenGLContext() const noexcept  { return openGLContext.get(); }

    /** Frames requested by touches and the frame timer since the renderer was attached. */
    int getNumFrameRequests() const noexcept            { return numFrameRequests; }

    /** Called by attachRenderer with the new renderer before its context starts: the place to configure it. */
    std::function<void (GLTouchFieldRenderer&)> onRendererCreated;

    /** The millisecond clock that paces frame requests; the high-resolution counter when empty. */
    std::function<double()> frameClock;

    //==============================================================================
    // What the renderer reads on its own thread
    std::vector<WidgetComponent*> copyWidgetList() const;
    std::vector<PadSnapshot> copySceneSnapshots() const;
    std::map<int, juce::Point<float>> copyActiveTouches() const;
    std::vector<TrailPoint> takeTrail();
    /** Installs the stage the renderer calls, or removes it with nullptr. The stage must stay alive until it
        has been removed; the renderer holds the stage lock around every call to it.
    */
    void setGLStage (GLStage* newStage);
    juce::SpinLock& getStageLock() const noexcept  { return stageLock; }
    GLStage* getGLStageWhileLocked() const noexcept { return stage; }

    /** The renderer copies the published widgets' snapshots under this lock, so that none of them is destroyed
        while it copies: the list is replaced under the lock before any component of the old one goes.
    */
    juce::SpinLock& getWidgetLock() const noexcept  { return widgetLock; }
    const std::vector<WidgetComponent*>& getWidgetListWhileLocked() const noexcept     { return widgetList; }
    const std::vector<PadSnapshot>& getSceneSnapshotsWhileLocked() const noexcept      { return sceneSnapshots; }

    int getRenderWidth() const noexcept         { return renderWidth.load (std::memory_order_relaxed); }
    int getRenderHeight() const noexcept        { return renderHeight.load (std::memory_order_relaxed); }
    bool isSceneActive() const noexcept         { return sceneActive.load(); }

    //==============================================================================
    // Set directly by the owners; mapBounds and fitMode take effect at the next refreshLayout, cropRect at the next
    // rebuild
    juce::Rectangle<float> mapBounds { 0.0f, 0.0f, 1.0f, 1.0f };
    int fitMode = fill;
    std::optional<juce::Rectangle<float>> cropRect;
    bool squarePadCorners = false;
    /** Pads draw whole-pixel blocks for a coarse light grid (Pad::paintGrid); the owner sets it once. */
    bool gridMode = false;
    std::atomic<bool> mapChanged { false };
    std::atomic<float> startupScale { 1.0f };
    std::function<void (const juce::String& name, const juce::String& value)> onSetAttribute;

    //==============================================================================
    // The look of the surface: the owner hands in a set, the map's sun clock and light falloff are put into it
    void setLightingParams (const PadLightingParams& params);
    void reapplyLightingParams();
    PadLightingParams getRendererLightingParams() const;
    void pullMapLighting (PadLightingParams& params) const;
    void refreshMapLighting();
    const PadLightingParams& getLightingParams() const noexcept     { return lightingParams; }

    /** False only when the set asks for no gesture pictograms and that setting is honoured. */
    bool showsGesturePictos() const noexcept;

    /** When set, it wins over the map's `lightFalloff`; set directly by the owner. */
    std::optional<float> lightFalloffOverride;

    //==============================================================================
    bool isDebugMode() const noexcept           { return debugMode; }
    const std::map<WidgetKey, std::unique_ptr<WidgetComponent>>& getComponents() const noexcept    { return components; }
    int getNumRebuilds() const noexcept         { return numRebuilds; }

    // juce::Component
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // SessionEditListener
    void sessionEditEnded() override;

protected:
    /** The component of one widget of the table; owners that show a widget kind their own way override it. */
    virtual std::unique_ptr<WidgetComponent> makeComponent (const Widget& widget);

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override                { mapStructureChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override          { mapStructureChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                  { mapStructureChanged(); }
    void valueTreeParentChanged (juce::ValueTree&) override                                { mapStructureChanged(); }
    void valueTreeRedirected (juce::ValueTree&) override                                   { mapStructureChanged(); }

    /** Hears the processor's own handle of the map, the one a replaced map is redirected through. */
    struct MapRedirectWatcher : juce::ValueTree::Listener
    {
        explicit MapRedirectWatcher (TouchField& f) : field (f) {}
        void valueTreeRedirected (juce::ValueTree&) override   { field.mapRedirected(); }
        TouchField& field;
    };

    void mapRedirected();

    /** Structural changes rebuild in the next pass of the message loop: the processor hears the same change
        and must have loaded it into its widget table first, and the framework tells the map's listeners in no
        fixed order. Changes made in one go rebuild once.
    */
    struct DeferredRebuild : juce::AsyncUpdater
    {
        explicit DeferredRebuild (TouchField& f) : field (f) {}
        void handleAsyncUpdate() override   { field.rebuildWidgetComponents(); }
        TouchField& field;
    };
    void timerCallback() override;
    double frameClockMs() const;

    void mapStructureChanged();
    void restackWidgets();
    bool touchesCrop (const Widget&) const;
    bool cropLacksAWidget() const;
    void startTouch (int index, juce::Point<float> position, float pressure, bool press);
    void releaseAllTouches (juce::Time time);
    std::vector<WidgetComponent*> widgetChildren() const;

    static float pressureOf (const juce::MouseEvent& e);

    SystemicProcessor& processor;
    // A handle of our own on the processor's map: handles are told of a change in the order they began to listen,
    // so the processor has loaded the change into its widget table before we build from it
    juce::ValueTree map;
    MapRedirectWatcher redirectWatcher { *this };
    DeferredRebuild deferredRebuild { *this };
    bool pendingRebuild = false;
    bool built = false;
    bool debugMode = false;
    int numRebuilds = 0;

    juce::Component widgetLayer;
    std::map<WidgetKey, std::unique_ptr<WidgetComponent>> components;
    juce::Rectangle<int> overlayArea;
    std::map<int, juce::Array<WidgetComponent*>> touchedWidgets;
    std::map<int, juce::Point<float>> lastPositions;
    std::array<TouchSlot, numDebugSlots> touchSlots {};

    std::atomic<int> renderWidth { 0 }, renderHeight { 0 };

    mutable juce::SpinLock widgetLock;      // guards widgetList and sceneSnapshots
    std::vector<WidgetComponent*> widgetList;
    std::vector<PadSnapshot> sceneSnapshots;

    std::optional<std::vector<SceneShape>> sceneShapes;
    SceneOptions sceneOptions;
    std::atomic<bool> sceneActive { false };

    PadLightingParams lightingParams;
    bool honourPictogramSetting = true;     // cleared by reapplyLightingParams: the editor's own set shows them all

    mutable juce::SpinLock stageLock;       // guards stage
    GLStage* stage = nullptr;

    std::unique_ptr<juce::OpenGLContext> openGLContext;
    std::unique_ptr<GLTouchFieldRenderer> renderer;
    double lastFrameMs = 0.0;
    int numFrameRequests = 0;

    mutable juce::SpinLock touchLock;       // guards activeTouches and trail
    std::map<int, juce::Point<float>> activeTouches;
    std::vector<TrailPoint> trail;

    gd_networking::DelayedCalls delayedCalls;   // last, so nothing waiting outlives the rest

    JUCE_DECLARE_NON_COPYABLE (TouchField)
};

} // namespace gd_touchfield
