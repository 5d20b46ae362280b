#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace tavoui
{
    enum SizeKind
    {
        fixed = 0,
        fit = 1,
        fill = 2
    };

    // A size kind in the low 32 bits and a pixel count in the high 32 bits, passed around as one value
    using SizeSpec = std::int64_t;

    constexpr SizeSpec sizeSpec (SizeKind kind, int px) noexcept
    {
        return (SizeSpec) (((std::uint64_t) (std::uint32_t) px << 32) | (std::uint32_t) kind);
    }

    constexpr SizeSpec fixedSize (int px) noexcept { return sizeSpec (fixed, px); }
    constexpr SizeSpec fitSize = sizeSpec (fit, 0);
    constexpr SizeSpec fillSize = sizeSpec (fill, 0);

    constexpr int kindOf (SizeSpec spec) noexcept   { return (int) (std::int32_t) (std::uint32_t) ((std::uint64_t) spec & 0xffffffffu); }
    constexpr int pixelsOf (SizeSpec spec) noexcept { return (int) (std::int32_t) (std::uint32_t) ((std::uint64_t) spec >> 32); }

    namespace Edge
    {
        constexpr int left = 1;
        constexpr int top = 2;
        constexpr int right = 4;
        constexpr int bottom = 8;
    }

    namespace Align
    {
        constexpr int start = 0;
        constexpr int centre = 1;
        constexpr int end = 2;
    }

    // A fluent handle that writes layout and style properties on a component it does not own. No setter repaints
    // or lays out again, except role and smallText, which repaint.
    class FrameRef
    {
    public:
        explicit FrameRef (juce::Component* c) noexcept : component (c) {}

        FrameRef& row();
        FrameRef& column();
        FrameRef& stack();
        FrameRef& wrap (bool shouldWrap);
        FrameRef& gap (int slot);
        FrameRef& flush (bool isFlush);
        FrameRef& flushEdges (int edgeBits);
        FrameRef& align (int along, int across);
        FrameRef& minWidth (int px);
        FrameRef& bleedEdges (int edgeBits);
        FrameRef& width (SizeSpec spec);
        FrameRef& height (SizeSpec spec);
        FrameRef& role (int role);
        FrameRef& smallText();

        juce::Component* getComponent() const noexcept { return component; }

    private:
        juce::Component* component;
    };
}
