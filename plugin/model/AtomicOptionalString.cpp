/*
 * Keeps an optional text behind an atomically swapped shared_ptr, where null means no text and so
 * differs from an assigned empty string.
 */
#include "AtomicOptionalString.h"

#include <atomic>

void AtomicOptionalString::assign (const juce::String& text)
{
    std::atomic_store (&value, std::make_shared<const juce::String> (text));
}

void AtomicOptionalString::reset()
{
    std::atomic_store (&value, std::shared_ptr<const juce::String>());
}

std::optional<juce::String> AtomicOptionalString::get() const
{
    // The local reference keeps this text alive while it is copied, even if a writer swaps it.
    if (const auto current = std::atomic_load (&value))
        return *current;

    return std::nullopt;
}

juce::String AtomicOptionalString::getOrEmpty() const
{
    return get().value_or (juce::String());
}

bool AtomicOptionalString::hasValue() const
{
    return std::atomic_load (&value) != nullptr;
}
