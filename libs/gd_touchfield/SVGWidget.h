#pragma once

#include "WidgetComponent.h"

namespace gd_touchfield
{

/** A picture: the node's `svg` child, stretched over the widget's area. The SVG comes from the session map, which
    peers write, so it is read only within a size and element bound.
*/
class SVGWidget : public DisplayWidgetComponent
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


private:
    /** The picture follows its `svg` child, which an edit or a peer may change. */
    void nodeChanged() override;
    void rebuildPicture();

    std::unique_ptr<juce::Drawable> drawable;
};

} // namespace gd_touchfield
