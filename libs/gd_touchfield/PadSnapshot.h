#pragma once

#include "InstrumentLevels.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <vector>

namespace gd_touchfield
{

/** What the renderer draws for one widget or scene shape: built on the message thread, published under the widget
    component's snapshot lock and copied by the render thread once per frame. Positions are touch-field pixels
    unless a field says pad pixels; times are seconds of the wrapped frame clock (the millisecond counter times
    0.001, modulo 1000), with `never` for none; colours are ARGB.
*/
struct PadSnapshot
{
    static constexpr float never = -1000.0f;

    using LevelCell = std::shared_ptr<InstrumentLevels::Cell>;

    bool visible = false;
    juce::Rectangle<float> bounds;                      // the pad's inner rectangle
    juce::uint32 fillColour = 0x00000000;
    juce::uint32 borderColour = 0x00000000;
    float cornerRadius = 0.0f;
    float borderThickness = 0.0f;                       // centred on the edge of bounds
    std::array<juce::Point<float>, 4> polygon {};       // corners of a scene shape
    int polygonCorners = 0;                             // 0..4; 0 for pads
    std::array<float, 4> polygonOutline { 1.0f, 1.0f, 1.0f, 1.0f };
    juce::uint32 seamColour = 0xFFFFFFFF;
    int sceneItemId = -1;
    int padIndex = -1;                                  // index into the stage factors; -1 for pads
    bool borderless = false;
    bool showsCcX = false;
    bool showsCcY = false;
    float ccXPx = 0.0f;
    float ccYPx = 0.0f;
    float ccLineWidth = 0.0f;
    juce::uint8 edgeSides = 0;                          // TOP 1, BOTTOM 2, LEFT 4, RIGHT 8
    juce::uint8 edgeHitSide = 0;
    float edgeHitTime = never;
    juce::Point<float> bumpVector;
    float squash = 0.0f;
    float bumpTime = never;
    LevelCell instrumentLevel;
    std::shared_ptr<std::vector<LevelCell>> soundLevels;
    float level = 0.0f;                                 // written by the renderer on its copy
    float rippleHz = 0.0f;                              // written by the renderer on its copy
    juce::Rectangle<float> restBounds;                  // written by the renderer on its copy
    juce::uint8 shakeHitSide = 0;                       // shake sides: 1 Y-up, 2 Y-down, 4 X-down, 8 X-up
    float shakeHitTime = never;
    juce::Point<float> shakeDisplacement;               // -1..1 along each shake axis
    juce::uint8 shakeSides = 0;
    float activeAmount = 0.0f;
    int impactFx = 0;
    int impactFx2 = 0;
    float triggerTime = never;
    juce::Point<float> touchLocalPx;                    // crosshair, from the centre of bounds, pad pixels
    juce::Point<float> triggerTouchLocalPx;
};

} // namespace gd_touchfield
