#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The onboarding lesson built into the plug-in: a PLUGIN whose children (four instruments, hint texts, pictures
    and step sequences) are put on an empty playground. Its last step sets `cue` to "complete" on a hidden text;
    the processor then takes the lesson's scaffolding away and the four instruments stay. */
namespace OnboardingLesson
{
    inline const juce::Identifier cue { "cue" };
    inline const juce::String completeCue { "complete" };

    /** The lesson's XML text, UTF-8 */
    extern const char* const lessonXml;

    /** The lesson as a tree (a PLUGIN); invalid when the text does not parse */
    juce::ValueTree parseLesson();
}
