#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** A picture: the node's `svg` child, stretched over the widget's area. The SVG comes from the session map, which
    peers write, so it is read only within a size and element bound.
*/
class SVGWidget : public WidgetComponent
{
public:
    static constexpr int maxSvgElements = 4096;
    static constexpr int maxSvgDepth = 32;
    static constexpr int maxSvgTextBytes = 512 * 1024;

    SVGWidget (SystemicProcessor& processor, juce::ValueTree node, int pluginId, int widgetId);
    ~SVGWidget() override;

    void paint (juce::Graphics& g) override;

    bool hasPicture() const noexcept    { return drawable != nullptr; }

    /** The picture of an `svg` tree; none when it is no SVG, too large or nested too deep. */
    static std::unique_ptr<juce::Drawable> makePicture (const juce::ValueTree& svg);

    void touchDown (int, float, juce::Point<float>, juce::Time) override {}
    void touchEntered (int, float, juce::Point<float>, std::optional<int>, juce::Time) override {}
    void touchMoved (int, float, juce::Point<float>, juce::Time) override {}
    void touchReleased (int, juce::Point<float>, juce::Time) override {}
    void incomingNoteOn() override {}
    void incomingNoteOff() override {}
    void incomingCcx (int) override {}
    void incomingCcy (int) override {}

private:
    /** The picture follows its `svg` child, which an edit or a peer may change. */
    void nodeChanged() override;
    void rebuildPicture();

    std::unique_ptr<juce::Drawable> drawable;
};

} // namespace gd_touchfield
