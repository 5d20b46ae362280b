/*
 * Reduces a ValueTree to a 64-bit FNV-1a digest, and compares two trees by the same rules without
 * hashing. Both paths classify values with tagOf, so a value type must be handled alike in
 * mixValue and haveSameValue or digest and comparison would disagree. The hash walks depth first
 * through one running state, mixing type name, sorted properties, then children. Each
 * variable-length part is preceded by its length or count, which keeps differently shaped content
 * from producing the same byte stream.
 */
#include <gd_networking/TreeHash.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace gd_networking
{

namespace
{
    constexpr juce::uint64 fnvPrime = 0x100000001b3ULL;

    // The tag goes into the hash ahead of the payload, so these numbers are part of every digest.
    // Renumbering one changes the digest of trees holding that type, and peers with the old
    // numbers would no longer agree.
    enum ValueTag : juce::uint8
    {
        voidTag   = 1,
        intTag    = 2,
        int64Tag  = 3,
        boolTag   = 4,
        doubleTag = 5,
        stringTag = 6,
        binaryTag = 7,
        arrayTag  = 8,
        otherTag  = 9
    };

    void mixByte (juce::uint64& state, juce::uint8 byte) noexcept
    {
        // FNV-1a takes the XOR before the multiplication; swapping them gives a different hash.
        // The product wraps modulo 2^64, which is well defined for unsigned integers.
        state = (state ^ byte) * fnvPrime;
    }

    void mixBytes (juce::uint64& state, const void* data, size_t size) noexcept
    {
        auto* bytes = static_cast<const juce::uint8*> (data);

        for (size_t i = 0; i < size; ++i)
            mixByte (state, bytes[i]);
    }

    // Mixes the lowest byte first by shifting rather than by reading memory, so the digest doesn't
    // depend on the machine's byte order. 258 goes in as 2, 1 and then six zeros.
    void mixUint64 (juce::uint64& state, juce::uint64 value) noexcept
    {
        for (int i = 0; i < 8; ++i)
            mixByte (state, (juce::uint8) (value >> (8 * i)));
    }

    // The byte count goes first so that neighbouring strings can't run together: "ab" then "c"
    // would otherwise feed the same bytes as "a" then "bc".
    void mixUtf8 (juce::uint64& state, const char* utf8, size_t numBytes) noexcept
    {
        mixUint64 (state, (juce::uint64) numBytes);
        mixBytes (state, utf8, numBytes);
    }

    void mixString (juce::uint64& state, const juce::String& text) noexcept
    {
        mixUtf8 (state, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    ValueTag tagOf (const juce::var& value) noexcept
    {
        if (value.isVoid() || value.isUndefined())  return voidTag;
        if (value.isInt())                           return intTag;
        if (value.isInt64())                         return int64Tag;
        if (value.isBool())                          return boolTag;
        if (value.isDouble())                        return doubleTag;
        if (value.isString())                        return stringTag;
        if (value.isBinaryData())                    return binaryTag;
        if (value.isArray())                         return arrayTag;   // arrays are objects too: test first
        return otherTag;
    }

    // Working on the bit pattern makes 0.0 and -0.0 different, and a NaN equal to another NaN with
    // the same bits, unlike ==.
    juce::uint64 doubleBits (double value) noexcept
    {
        juce::uint64 bits = 0;
        static_assert (sizeof (bits) == sizeof (value));
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    void mixValue (juce::uint64& state, const juce::var& value)
    {
        const auto tag = tagOf (value);
        mixByte (state, tag);

        switch (tag)
        {
            // Widening through int64 extends the sign, so -1 is mixed as eight 0xff bytes. Only
            // the tag then separates it from a 64-bit -1.
            case intTag:    mixUint64 (state, (juce::uint64) (juce::int64) (int) value); break;
            case int64Tag:  mixUint64 (state, (juce::uint64) (juce::int64) value); break;
            case boolTag:   mixByte (state, (bool) value ? 1 : 0); break;
            case doubleTag: mixUint64 (state, doubleBits ((double) value)); break;
            case stringTag: mixString (state, value.toString()); break;

            case binaryTag:
            {
                auto* block = value.getBinaryData();
                mixUint64 (state, (juce::uint64) block->getSize());
                mixBytes (state, block->getData(), block->getSize());
                break;
            }

            case arrayTag:
            {
                auto* elements = value.getArray();
                mixUint64 (state, (juce::uint64) elements->size());

                for (auto& element : *elements)
                    mixValue (state, element);

                break;
            }

            case voidTag:
            case otherTag:
            default:
                break;
        }
    }

    // Property order in a tree follows how it was built, so hashing needs this fixed order.
    std::vector<juce::Identifier> sortedPropertyNames (const juce::ValueTree& tree)
    {
        std::vector<juce::Identifier> names;
        names.reserve ((size_t) tree.getNumProperties());

        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.push_back (tree.getPropertyName (i));

        // strcmp compares as unsigned bytes, and UTF-8 byte order is code point order
        std::sort (names.begin(), names.end(), [] (const juce::Identifier& a, const juce::Identifier& b)
        {
            return std::strcmp (a.getCharPointer().getAddress(), b.getCharPointer().getAddress()) < 0;
        });

        return names;
    }
}

// The property and child counts mark where each node ends. Without them, A holding B which holds C
// would feed the same bytes as A holding both B and C.
void hashValueTree (juce::uint64& state, const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    mixString (state, tree.getType().toString());

    const auto names = sortedPropertyNames (tree);
    mixUint64 (state, (juce::uint64) names.size());

    for (auto& name : names)
    {
        mixString (state, name.toString());
        mixValue (state, tree.getProperty (name));
    }

    mixUint64 (state, (juce::uint64) tree.getNumChildren());

    for (const auto& child : tree)
        hashValueTree (state, child);
}

juce::uint64 digestOfValueTree (const juce::ValueTree& tree)
{
    auto state = treeHashOffsetBasis;
    hashValueTree (state, tree);
    return state;
}

// Tags must match before any payload is read, so each cast below acts on the type both values
// really have. An int 5 and a 64-bit int 5 stop here as different.
bool haveSameValue (const juce::var& a, const juce::var& b)
{
    const auto tag = tagOf (a);

    if (tag != tagOf (b))
        return false;

    switch (tag)
    {
        case intTag:    return (int) a == (int) b;
        case int64Tag:  return (juce::int64) a == (juce::int64) b;
        case boolTag:   return (bool) a == (bool) b;
        case doubleTag: return doubleBits ((double) a) == doubleBits ((double) b);
        case stringTag: return a.toString() == b.toString();
        case binaryTag: return *a.getBinaryData() == *b.getBinaryData();

        case arrayTag:
        {
            auto* x = a.getArray();
            auto* y = b.getArray();

            if (x->size() != y->size())
                return false;

            for (int i = 0; i < x->size(); ++i)
                if (! haveSameValue (x->getReference (i), y->getReference (i)))
                    return false;

            return true;
        }

        case voidTag:
        case otherTag:
        default:
            return true;    // the digest mixes no payload for these, so neither do we
    }
}

bool haveSameContent (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.isValid() != b.isValid())
        return false;

    if (! a.isValid())
        return true;

    if (a.getType() != b.getType()
         || a.getNumProperties() != b.getNumProperties()
         || a.getNumChildren() != b.getNumChildren())
        return false;

    // Names are unique within a tree and the property counts already match, so finding each name
    // of a in b is enough; no second pass from b to a is needed, nor any sorting.
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        auto* other = b.getPropertyPointer (name);

        if (other == nullptr || ! haveSameValue (a.getProperty (name), *other))
            return false;
    }

    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! haveSameContent (a.getChild (i), b.getChild (i)))
            return false;

    return true;
}

} // namespace gd_networking
