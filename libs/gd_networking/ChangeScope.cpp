/*
 * Finds out whether an incoming change collides with local changes made concurrently with it.
 * parseChangeScopes turns a blob into a scope: a path, a kind, and a property name or child
 * indices. Both tests then pass their scopes to anyConcurrentPair, which goes through the history,
 * skips entries that are not concurrent, and stops at the first pair its visitor accepts. An empty
 * scope list makes both tests answer false.
 */
#include <gd_networking/ChangeScope.h>

#include <gd_networking/ChangeBlobReader.h>

#include <algorithm>

namespace gd_networking
{

namespace
{
    // The deepest path the framework's own reader accepts
    constexpr int pathLengthLimit = 65536;

    bool isPrefixOf (const std::vector<int>& shorter, const std::vector<int>& longer)
    {
        // The size test must come first, because std::equal reads as many elements of the longer
        // path as the shorter one holds. Equal paths pass too, and the root's empty path is a
        // prefix of every path.
        return shorter.size() <= longer.size()
                && std::equal (shorter.begin(), shorter.end(), longer.begin());
    }

    template <typename Visitor>
    bool anyConcurrentPair (const std::vector<ChangeScope>& incoming,
                            const VectorClock& incomingClock,
                            const ChangeHistory& history,
                            Visitor&& visit)
    {
        for (auto& entry : history)
        {
            // When one clock precedes the other, the later change was made with the earlier one
            // known, so the two cannot collide.
            if (compareVectorClocks (entry.clock, incomingClock) != ClockOrder::concurrent)
                continue;

            for (auto& p : incoming)
                for (auto& q : entry.scopes)
                    if (visit (p, q))
                        return true;
        }

        return false;
    }
}

std::vector<ChangeScope> parseChangeScopes (const void* blob, size_t size)
{
    ChangeBlobReader reader (blob, size);
    const auto type = reader.readByte();

    if (! type.has_value())
        return {};

    ChangeScope scope;

    if (*type == fullSync)
    {
        scope.kind = ChangeScope::Kind::wholeTree;
        return { scope };
    }

    const auto pathLength = reader.readCompressedInt();

    if (! pathLength.has_value() || *pathLength < 0 || *pathLength >= pathLengthLimit)
        return {};

    // every path element takes at least one byte, so a length beyond the blob is a lie
    if ((size_t) *pathLength > reader.getRemaining())
        return {};

    scope.path.reserve ((size_t) *pathLength);

    for (int i = 0; i < *pathLength; ++i)
    {
        const auto element = reader.readCompressedInt();

        if (! element.has_value() || *element < 0)
            return {};

        scope.path.push_back (*element);
    }

    switch (*type)
    {
        case propertyChanged:
        case propertyRemoved:
        {
            const auto name = reader.readString();

            if (! name.has_value())
                return {};

            scope.kind = ChangeScope::Kind::property;
            scope.property = *name;
            break;
        }

        case childAdded:
        case childRemoved:
        {
            const auto index = reader.readCompressedInt();

            if (! index.has_value())
                return {};

            scope.kind = ChangeScope::Kind::child;
            scope.index = *index;
            break;
        }

        case childMoved:
        {
            const auto from = reader.readCompressedInt();
            const auto to = reader.readCompressedInt();

            // Checking after both reads is enough, because a reader that failed on the first also
            // fails on the second.
            if (! from.has_value() || ! to.has_value())
                return {};

            scope.kind = ChangeScope::Kind::child;
            scope.index = *from;
            scope.index2 = *to;
            break;
        }

        default:
            return {};
    }

    return { scope };
}

bool overlapsConcurrentChange (const std::vector<ChangeScope>& incoming,
                               const VectorClock& incomingClock,
                               const ChangeHistory& history)
{
    using Kind = ChangeScope::Kind;

    return anyConcurrentPair (incoming, incomingClock, history, [] (const ChangeScope& p, const ChangeScope& q)
    {
        if (p.kind == Kind::wholeTree || q.kind == Kind::wholeTree)
            return true;

        const bool pIsShorter = p.path.size() <= q.path.size();
        const auto& shorter = pIsShorter ? p.path : q.path;
        const auto& longer  = pIsShorter ? q.path : p.path;

        // A change on a node overlaps everything below it, whatever the kinds: [0] and [0, 2]
        // overlap, [0, 1] and [0, 2] do not. On the same node a child-list change overlaps any
        // other, which leaves two property changes for the test below.
        if (isPrefixOf (shorter, longer)
             && (shorter.size() != longer.size() || p.kind == Kind::child || q.kind == Kind::child))
            return true;

        return p.path == q.path && p.kind == Kind::property && q.kind == Kind::property
                && p.property == q.property;
    });
}

bool shiftsConcurrentIndices (const std::vector<ChangeScope>& incoming,
                              const VectorClock& incomingClock,
                              const ChangeHistory& history)
{
    using Kind = ChangeScope::Kind;

    return anyConcurrentPair (incoming, incomingClock, history, [] (const ChangeScope& p, const ChangeScope& q)
    {
        // The roles differ here: p is incoming and q is local. An incoming whole tree addresses no
        // child by index, while a local one may have moved them all.
        if (p.kind == Kind::wholeTree)
            return false;

        if (q.kind == Kind::wholeTree)
            return true;

        if (q.kind == Kind::property || ! isPrefixOf (q.path, p.path))
            return false;

        const auto qIndex = q.index.value_or (0);
        // Children before the lowest index touched keep their places: a move from 5 to 2 shifts
        // nothing before 2.
        const auto low = q.index2.has_value() ? std::min (qIndex, *q.index2) : qIndex;

        if (p.path.size() > q.path.size())
            return p.path[q.path.size()] >= low;

        if (p.kind != Kind::child)
            return false;

        const auto pIndex = p.index.value_or (0);
        // One affected end of a move is enough, so the higher index decides: an incoming move from
        // 1 to 4 against a low of 2 gives true.
        const auto high = p.index2.has_value() ? std::max (pIndex, *p.index2) : pIndex;
        return high >= low;
    });
}

} // namespace gd_networking
