#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

/** A text that one thread replaces while others read it (the selected preset's path, the browsed folder, the
    suggested name): every change swaps in a new immutable text, so a reader always sees a whole one. */
class AtomicOptionalString
{
public:
    AtomicOptionalString() = default;

    void assign (const juce::String& text);
    void reset();

    std::optional<juce::String> get() const;
    juce::String getOrEmpty() const;
    bool hasValue() const;

private:
    std::shared_ptr<const juce::String> value;   // read and written only through the atomic shared_ptr functions

    JUCE_DECLARE_NON_COPYABLE (AtomicOptionalString)
};
