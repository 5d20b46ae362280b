/*
 * Walks a change blob or a bare tree blob from its first byte without building a tree from it, and
 * answers true only when the walk ends exactly at the last byte. walkChange reads what follows the
 * type byte and hands trees and values to TreeWalker, whose walkTree and walkValue recurse through
 * child nodes and arrays. They share one ChangeBlobReader that only moves forward and stays failed
 * after a bad read, so the reads must follow the order of the bytes. A false from any step passes
 * straight up and ends the walk.
 */
#include <gd_networking/ChangeBlobCheck.h>

#include <gd_networking/ChangeBlobReader.h>

namespace gd_networking
{

namespace
{
    // How the framework marks the type of a stored value
    enum ValueMarker : juce::uint8
    {
        intMarker       = 1,
        boolTrueMarker  = 2,
        boolFalseMarker = 3,
        doubleMarker    = 4,
        stringMarker    = 5,
        int64Marker     = 6,
        arrayMarker     = 7,
        binaryMarker    = 8
    };

    // The smallest node that can be written: a one-letter type and its terminator, no properties, no children
    constexpr size_t smallestNodeBytes = 4;

    /** A type or property name that the tree's XML form holds and reads back: the saved state of the plug-in and
        of the session are XML, and one name that the framework's XML parser cannot read makes the whole document
        unreadable. The names of the trees peers synchronise are plain identifiers. */
    bool isNameTheXmlFormHolds (const juce::String& name)
    {
        // The empty name needs its own test, because containsOnly is true for an empty text.
        return name.isNotEmpty()
                && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-:.");
    }

    class TreeWalker
    {
    public:
        explicit TreeWalker (ChangeBlobReader& r) : reader (r) {}

        // On true the reader stands just past the value, ready for what follows it. A property's
        // own value has nesting 0, so array elements pass down to nesting 16 and one at 17 refuses
        // the blob.
        bool walkValue (int nesting)
        {
            if (nesting > maxSyncValueNesting)
                return false;

            const auto numBytes = reader.readCompressedInt();

            if (! numBytes.has_value())
                return false;

            if (*numBytes <= 0)
                return true;    // a void value: nothing follows

            if ((size_t) *numBytes > reader.getRemaining())
                return false;

            const auto marker = reader.readByte();

            if (! marker.has_value())
                return false;

            // The declared size includes the marker byte, so a size of 6 leaves 5 payload bytes;
            // it is at least 1 here, so the subtraction cannot wrap.
            const auto payloadBytes = (size_t) *numBytes - 1;

            // Numbers and booleans advance by their own width and not by the declared size, which
            // keeps the walk in step with the framework's reader.
            switch (*marker)
            {
                case intMarker:       return reader.skip (4);
                case int64Marker:     return reader.skip (8);
                case doubleMarker:    return reader.skip (8);
                case boolTrueMarker:
                case boolFalseMarker: return true;

                case arrayMarker:
                {
                    const auto count = reader.readCompressedInt();

                    // every element takes at least one byte
                    if (! count.has_value() || *count < 0 || (size_t) *count > reader.getRemaining())
                        return false;

                    for (int i = 0; i < *count; ++i)
                        if (! walkValue (nesting + 1))
                            return false;

                    return true;
                }

                case stringMarker:
                case binaryMarker:
                default:
                    // Texts, binary data and unknown markers are passed over by the declared size,
                    // their contents unread.
                    return reader.skip (payloadBytes);
            }
        }

        bool walkTree (int depth)
        {
            if (depth > maxSyncTreeDepth || ++numNodes > maxSyncTreeNodes)
                return false;

            const auto type = reader.readString();

            if (! type.has_value() || ! isNameTheXmlFormHolds (*type))
                return false;

            const auto numProperties = reader.readCompressedInt();

            if (! numProperties.has_value() || *numProperties < 0
                 || (size_t) *numProperties > reader.getRemaining())
                return false;

            for (int i = 0; i < *numProperties; ++i)
            {
                const auto name = reader.readString();

                if (! name.has_value() || ! isNameTheXmlFormHolds (*name) || ! walkValue (0))
                    return false;
            }

            const auto numChildren = reader.readCompressedInt();

            // With 10 bytes left at most 2 children can follow, so a claim of 3 is refused before
            // any child is walked.
            if (! numChildren.has_value() || *numChildren < 0
                 || (size_t) *numChildren > reader.getRemaining() / smallestNodeBytes)
                return false;

            for (int i = 0; i < *numChildren; ++i)
                if (! walkTree (depth + 1))
                    return false;

            return true;
        }

    private:
        ChangeBlobReader& reader;
        // Counts over the whole walk and is not reset per branch, so wide trees are bounded as
        // well as deep ones.
        int numNodes = 0;
    };

    bool walkChange (ChangeBlobReader& reader, juce::uint8 type)
    {
        TreeWalker walker (reader);

        if (type == fullSync)
            return walker.walkTree (1);

        const auto pathLength = reader.readCompressedInt();

        // The root has an empty path and depth 1, so a path of 63 elements names a node at depth
        // 64, the deepest allowed.
        if (! pathLength.has_value() || *pathLength < 0 || *pathLength >= maxSyncTreeDepth)
            return false;

        for (int i = 0; i < *pathLength; ++i)
        {
            const auto element = reader.readCompressedInt();

            if (! element.has_value() || *element < 0)
                return false;
        }

        const auto nodeDepth = *pathLength + 1;

        switch (type)
        {
            case propertyChanged:
            {
                const auto name = reader.readString();
                return name.has_value() && isNameTheXmlFormHolds (*name) && walker.walkValue (0);
            }

            case propertyRemoved:
            {
                const auto name = reader.readString();
                return name.has_value() && isNameTheXmlFormHolds (*name);
            }

            case childAdded:
            {
                const auto index = reader.readCompressedInt();
                // The new child lies one level below the node that the path names: after a path of
                // 63 elements it would be at depth 65, and walkTree refuses it.
                return index.has_value() && walker.walkTree (nodeDepth + 1);
            }

            case childRemoved:
                return reader.readCompressedInt().has_value();

            case childMoved:
                return reader.readCompressedInt().has_value() && reader.readCompressedInt().has_value();

            default:
                return false;
        }
    }
}

bool isChangeBlobSafeToApply (const void* blob, size_t size)
{
    if (blob == nullptr || size == 0 || size > maxChangeBlobBytes)
        return false;

    ChangeBlobReader reader (blob, size);
    const auto type = reader.readByte();

    // A failed reader also reports itself exhausted, since getRemaining then gives 0, so hasFailed
    // has to be asked as well.
    return type.has_value()
            && walkChange (reader, *type)
            && ! reader.hasFailed()
            && reader.isExhausted();
}

bool isTreeBlobSafeToRead (const void* blob, size_t size)
{
    if (blob == nullptr || size == 0 || size > maxChangeBlobBytes)
        return false;

    ChangeBlobReader reader (blob, size);
    TreeWalker walker (reader);

    return walker.walkTree (1) && ! reader.hasFailed() && reader.isExhausted();
}

} // namespace gd_networking
