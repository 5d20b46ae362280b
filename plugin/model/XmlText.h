#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** XML that comes from outside (a preset, an instrument file, the settings, the host's chunk) is read through here.
    The framework's parser, the tree conversion and every walk over a tree recurse once per level of nesting, so a
    text nested deeper than any tree the plug-in writes is refused before it is parsed, not left to exhaust the stack. */
namespace XmlText
{
    /** Far deeper than any tree the plug-in writes, far shallower than what exhausts a thread's stack */
    constexpr int maximumNestingDepth = 512;

    /** True when no element of the text lies more than the given number of levels deep; never for a text that
        declares entities, whose references the framework's parser expands into elements of any depth */
    bool nestsWithin (const char* text, size_t numBytes, int maximumDepth = maximumNestingDepth);
    bool nestsWithin (const juce::String& text, int maximumDepth = maximumNestingDepth);

    /** The text with each processing instruction ("<?...?>", the declaration too) read as one blank. The
        framework's reader passes over instructions and keeps nothing of them, but one that text follows inside
        an element sends it back and forth between the two for ever */
    juce::String withInstructionsAsBlanks (const juce::String& text);

    /** The parsed document, its instructions read as blanks; null when it is malformed, nested too deep or holds a
        byte sequence that is no UTF-8 */
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** The document as a value tree; an invalid tree where parse gives none */
    juce::ValueTree parseTree (const juce::String& text);
}
