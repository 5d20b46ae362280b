// The touch field at 256 widgets (a 16 x 16 grid of progress rings over an 800 x 800 px field): building every widget
// component again, as a structural map change does, and routing one touch move, as every mouse drag event does. The
// stroke moves 30 px a step, crossing a widget edge in most steps. Figures in microseconds.

#include <gd_touchfield/SystemicProcessor.h>
#include <gd_touchfield/TouchField.h>
#include <gd_touchfield/TouchFieldIds.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
    namespace ids = gd_touchfield::TouchFieldIds;

    constexpr int gridSide = 16;
    constexpr int fieldSizePx = 800;

    /** A session that never goes on the network. */
    class OfflineSession : public gd_touchfield::SystemicProcessor
    {
    public:
        OfflineSession()
        {
            setPluginId (0);
            auto map = juce::ValueTree (ids::MAP);
            auto touchfield = juce::ValueTree (ids::TOUCHFIELD);
            auto plugin = juce::ValueTree (ids::PLUGIN);
            plugin.setProperty (ids::pluginId, 0, nullptr);
            plugin.setProperty (ids::peerUuid, getOwnUuid().toString(), nullptr);

            for (int i = 0; i < gridSide * gridSide; ++i)
            {
                juce::ValueTree ring (ids::PROGRESS);
                ring.setProperty (ids::widgetId, i + 1, nullptr);
                ring.setProperty (ids::x, (i % gridSide) / (double) gridSide, nullptr);
                ring.setProperty (ids::y, (i / gridSide) / (double) gridSide, nullptr);
                ring.setProperty (ids::width, 1.0 / gridSide, nullptr);
                ring.setProperty (ids::height, 1.0 / gridSide, nullptr);
                ring.setProperty (ids::value, 0.5, nullptr);
                plugin.appendChild (ring, nullptr);
            }

            touchfield.appendChild (plugin, nullptr);
            map.appendChild (touchfield, nullptr);
            getMap().copyPropertiesAndChildrenFrom (map, nullptr);
        }

        ~OfflineSession() override     { shutdownSession(); }

        gd_networking::PeerVersion getPeerVersion() override     { return { "TAVO", 1, 0, 1, true }; }
        gd_networking::PeerContext getPeerContext() override     { return {}; }
    };

    struct ShownGrid
    {
        ShownGrid()
        {
            field.fitMode = gd_touchfield::TouchField::stretch;
            field.setSize (fieldSizePx, fieldSizePx);
        }

        OfflineSession session;
        gd_touchfield::TouchField field { session };
    };

    void touchFieldRebuild256 (benchmark::State& state)
    {
        // The framework lives as long as the grid, and no longer: the session's threads end first
        juce::ScopedJuceInitialiser_GUI juce;
        ShownGrid grid;

        if (grid.field.getComponents().size() != (size_t) (gridSide * gridSide))
            state.SkipWithError ("the grid's widgets were not built");

        for (auto _ : state)
            grid.field.rebuildWidgetComponents();

        state.counters["widgets"] = (double) grid.field.getComponents().size();
    }

    void touchFieldTouchMoved256 (benchmark::State& state)
    {
        // The framework lives as long as the grid, and no longer: the session's threads end first
        juce::ScopedJuceInitialiser_GUI juce;
        ShownGrid grid;
        const auto now = juce::Time::getCurrentTime();
        grid.field.touchDown (0, { 5.0f, 5.0f }, 1.0f, now);

        float x = 5.0f, y = 5.0f;

        for (auto _ : state)
        {
            x += 30.0f;
            if (x >= (float) fieldSizePx)
            {
                x -= (float) fieldSizePx;
                y = y + 37.0f >= (float) fieldSizePx ? 5.0f : y + 37.0f;
            }

            grid.field.touchMoved (0, { x, y }, 1.0f, now);
        }

        grid.field.touchUp (0, { x, y }, now);
    }
}

BENCHMARK (touchFieldRebuild256)->Unit (benchmark::kMicrosecond);
BENCHMARK (touchFieldTouchMoved256)->Unit (benchmark::kMicrosecond);
