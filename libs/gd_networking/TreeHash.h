#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace gd_networking
{

/** Where every tree digest starts: the 64-bit offset basis of the FNV-1a hash. */
constexpr juce::uint64 treeHashOffsetBasis = 0xcbf29ce484222325ULL;

/** Advances a running FNV-1a state over a tree's content.

    The result depends only on content: properties are mixed in sorted name order, so two peers that set the
    same properties in different orders agree, while child order does count. Every value carries a type tag,
    so an int 5, a 64-bit int 5 and the text "5" all differ. Start from treeHashOffsetBasis; a null tree
    leaves the state unchanged.
*/
void hashValueTree (juce::uint64& state, const juce::ValueTree& tree);

/** The digest of a whole tree, from the offset basis (the offset basis itself for a null tree). */
juce::uint64 digestOfValueTree (const juce::ValueTree& tree);

/** True when two trees would hash the same because their content is the same: type, properties (value and
    value type) and children in order. Stricter than juce::ValueTree::isEquivalentTo, which takes the int 5
    and the text "5" as equal although every digest tells them apart.
*/
bool haveSameContent (const juce::ValueTree& a, const juce::ValueTree& b);

/** Value equality as the digest sees it: same type tag and same payload. */
bool haveSameValue (const juce::var& a, const juce::var& b);

} // namespace gd_networking
