#pragma once

#include <juce_core/juce_core.h>

namespace gd_usblink
{

/** XML property lists, as usbmuxd reads and writes them, to and from the framework's var: dict <-> object,
    array <-> array, string, integer (64-bit), real, true/false <-> bool, data <-> MemoryBlock (Base64). */
juce::String plistToXml (const juce::var& value);
std::unique_ptr<juce::XmlElement> varToPlistElement (const juce::var& value);

/** Void unless the text is a "plist" document with a value element. External document types are never loaded;
    nesting deeper than maxPlistDepth gives void for what lies below it. */
juce::var plistFromXml (const juce::String& text);

/** The same for bytes off the wire: void unless they are valid UTF-8, which the framework's text handling assumes. */
juce::var plistFromUtf8 (const void* data, size_t numBytes);
juce::var varFromPlistElement (const juce::XmlElement& element, int depth = 0);

// Far deeper than any usbmuxd message; keeps a hostile document from exhausting the stack
constexpr int maxPlistDepth = 32;

} // namespace gd_usblink
