// 64 pads (an 8 x 8 grid with borders, round corners and controller lines) on a touch field the size of the editor,
// 1216 x 704 px, the map fitted: the software paint of the whole field, in milliseconds; and the field left idle
// for 10 s after every pad was played once: the CPU seconds of the process over those 10 s and the pads' timer ticks
// after their fades ended (a resting pad has no timer: 0 expected), beside the same field without pads. With DISPLAY
// set the field sits in a window.

#include <gd_touchfield/Pad.h>
#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    // Sets the pad geometry as well as the default pad count, 8 * 8 = 64. The 64 in the
    // benchmarks' names is plain text and does not follow a change here.
    constexpr int gridSide = 8;
    constexpr int editorWidthPx = 1216, editorHeightPx = 704;
    constexpr int idleMs = 10000;
    constexpr int fadesOverMs = 1000;       // the longest pad animation is 0.45 s, the fade 0.2 s

    class OfflineSession : public gd_touchfield::SystemicProcessor
    {
    public:
        explicit OfflineSession (int numPads)
        {
            // The id set here and the pluginId and peerUuid written on the PLUGIN node agree, so
            // the pads sit under this session's own entry.
            setPluginId (0);
            auto map = juce::ValueTree (ids::MAP);
            auto touchfield = juce::ValueTree (ids::TOUCHFIELD);
            auto plugin = juce::ValueTree (ids::PLUGIN);
            plugin.setProperty (ids::pluginId, 0, nullptr);
            plugin.setProperty (ids::peerUuid, getOwnUuid().toString(), nullptr);

            for (int i = 0; i < numPads; ++i)
            {
                juce::ValueTree pad (ids::PAD);
                pad.setProperty (ids::widgetId, i + 1, nullptr);
                // Positions and sizes are fractions of the map. The integer division must come
                // before the cast to give whole rows: pad 10 is column 2, row 1, so x = 0.26 and y
                // = 0.135. Its width of 0.105 ends at 0.365, and column 3 starts at 0.385, which
                // leaves a gap of 0.02.
                pad.setProperty (ids::x, (i % gridSide) / (double) gridSide + 0.01, nullptr);
                pad.setProperty (ids::y, (i / gridSide) / (double) gridSide + 0.01, nullptr);
                pad.setProperty (ids::width, 1.0 / gridSide - 0.02, nullptr);
                pad.setProperty (ids::height, 1.0 / gridSide - 0.02, nullptr);
                pad.setProperty (ids::colour, "ff40e080", nullptr);
                pad.setProperty (ids::bgColour, "ff103020", nullptr);
                pad.setProperty (ids::border, 0.004, nullptr);
                pad.setProperty (ids::corner, 0.02, nullptr);

                juce::ValueTree touch (ids::TOUCH);
                touch.setProperty (ids::pipelineId, i + 1, nullptr);
                // Notes run from 36 to 99 for 64 pads. More than 92 pads would pass MIDI's highest
                // note, 127.
                touch.setProperty (ids::note, 36 + i, nullptr);
                touch.setProperty (ids::ccx, 20, nullptr);
                touch.setProperty (ids::ccy, 21, nullptr);
                pad.appendChild (touch, nullptr);
                plugin.appendChild (pad, nullptr);
            }

            touchfield.appendChild (plugin, nullptr);
            map.appendChild (touchfield, nullptr);
            // Fills the session's existing tree with deep copies instead of putting another tree
            // in its place, so the local trees can go out of scope.
            getMap().copyPropertiesAndChildrenFrom (map, nullptr);
        }

        // Shutting down here, and not in the base destructor, keeps this class's overrides in
        // force: once this body has ended, virtual calls no longer reach them.
        ~OfflineSession() override     { shutdownSession(); }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }

    protected:
        // What the pads play goes nowhere
        void sendToPeer (const gd_networking::OSCMessage&, const juce::Uuid&) override {}
    };

    struct ShownPads
    {
        explicit ShownPads (int numPads = gridSide * gridSide) : session (numPads)
        {
            field.fitMode = gd_touchfield::TouchField::fit;
            // The fit mode is set first because setSize calls resized() at once when the size
            // changes.
            field.setSize (editorWidthPx, editorHeightPx);
        }

        // The pointers are borrowed from the field's components and must not outlive them.
        // Components of other types are left out.
        std::vector<gd_touchfield::Pad*> pads()
        {
            std::vector<gd_touchfield::Pad*> list;
            for (const auto& [key, component] : field.getComponents())
                if (auto* pad = dynamic_cast<gd_touchfield::Pad*> (component.get()))
                    list.push_back (pad);
            return list;
        }

        // Declared before the field, which is built from it: the session is filled first and
        // destroyed last.
        OfflineSession session;
        gd_touchfield::TouchField field { session };
    };

    // Adds user and system time over all threads of the process, so the session's background
    // threads count too.
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
             + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
    }

    void padsSoftwarePaint64 (benchmark::State& state)
    {
        // Declared first so that it is destroyed last, after the components that need JUCE
        // running.
        juce::ScopedJuceInitialiser_GUI juce;
        ShownPads shown;

        // An error set before the loop keeps the loop from running, so a field lacking pads gives
        // no misleadingly fast figure.
        if (shown.pads().size() != (size_t) (gridSide * gridSide))
            state.SkipWithError ("the pads were not built");

        juce::Image image (juce::Image::ARGB, editorWidthPx, editorHeightPx, true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            // Draws the field with its children straight into the image, so no window is needed;
            // true leaves out the field's own alpha.
            shown.field.paintEntireComponent (g, true);
        }
    }

    void padsIdleTenSeconds64 (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        for (auto _ : state)
        {
            ShownPads shown ((int) state.range (0));
            // Declared after the field, so it is destroyed first and lets go of its child while
            // that still exists.
            juce::Component window;

            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
            {
                window.setBounds (0, 0, editorWidthPx, editorHeightPx);
                window.addAndMakeVisible (shown.field);
                shown.field.setBounds (window.getLocalBounds());
                window.addToDesktop (0);
                window.setVisible (true);
            }

            const auto pads = shown.pads();
            const auto now = juce::Time::getCurrentTime();

            for (auto* pad : pads)
            {
                const auto centre = pad->getBounds().getCentre().toFloat();
                // Touch 0 can serve every pad because it is lifted before the next press. No
                // messages are dispatched in between, so timer callbacks wait for the loop below.
                shown.field.touchDown (0, centre, 1.0f, now);
                shown.field.touchUp (0, centre, now);
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (fadesOverMs);

            // The counts include the fades, so only the difference from the later sum shows ticks
            // at rest.
            int ticksBefore = 0;
            for (auto* pad : pads)
                ticksBefore += pad->getNumTimerTicks();

            const auto cpuBefore = processCpuSeconds();
            // Dispatching messages, where a plain sleep would not, lets a timer still running fire
            // and show up in both figures.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (idleMs);
            const auto cpu = processCpuSeconds() - cpuBefore;

            int ticksAfter = 0;
            for (auto* pad : pads)
                ticksAfter += pad->getNumTimerTicks();

            state.counters["cpuSeconds"] = cpu;
            state.counters["ticksAfterFades"] = ticksAfter - ticksBefore;
            state.counters["ticksOfTheFades"] = ticksBefore;
            state.counters["pads"] = (double) pads.size();
        }
    }
}

// The library picks the iteration count here; the idle run is held to one pass, which takes about
// 11 s.
BENCHMARK (padsSoftwarePaint64)->Unit (benchmark::kMillisecond);
// 0 pads: what the session and an empty field cost on their own
BENCHMARK (padsIdleTenSeconds64)->Unit (benchmark::kSecond)->Iterations (1)->Arg (0)->Arg (gridSide * gridSide);
