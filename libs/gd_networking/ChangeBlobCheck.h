#pragma once

#include <cstddef>

namespace gd_networking
{

/** The largest change blob that is applied. The session map of a full room (16 plug-ins with 64 pads each)
    writes well under 1 MiB; a TCP frame may carry up to 10 MiB. */
constexpr size_t maxChangeBlobBytes = 4 * 1024 * 1024;

/** The deepest node a synchronised tree may hold, the root at depth 1. The session map goes about a dozen
    levels deep; the limit keeps the recursive readers, the digest and the merge far from the stack's end. */
constexpr int maxSyncTreeDepth = 64;

/** The most nodes one blob may carry. */
constexpr int maxSyncTreeNodes = 200000;

/** The deepest nesting of array values inside one property value. */
constexpr int maxSyncValueNesting = 16;

/** True when a change blob from another peer is well formed and within the limits above, so that
    juce::ValueTreeSynchroniser::applyChange can read it without running past its end, allocating what the
    blob merely claims, or recursing without bound.

    The framework's reader trusts every count it reads: a child count or a binary size of two billion is
    allocated before anything checks it, and a nested tree or array recurses as deep as the blob says. So
    the whole blob is walked first, the way that reader would walk it: a cut-short blob, a count larger than
    the bytes left, an empty type or property name or one of other characters than ASCII letters, digits, '_',
    '-', ':' and '.' (what the tree's XML form, the saved state, reads back), an unknown change type, trailing
    bytes, or a node deeper than maxSyncTreeDepth (a node path counts towards the depth) refuses it.
*/
bool isChangeBlobSafeToApply (const void* blob, size_t size);

/** True when the bytes are one tree as juce::ValueTree::writeToStream writes it, nothing after it, within
    the same limits, so that juce::ValueTree::readFromData can read it safely. */
bool isTreeBlobSafeToRead (const void* blob, size_t size);

} // namespace gd_networking
