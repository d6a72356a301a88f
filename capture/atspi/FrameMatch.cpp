#include "capture/atspi/FrameMatch.h"

#include "capture/DirectionMarks.h"

#include <cstdlib>

namespace pastframe::atspi {

namespace {

// Window managers and toolkits disagree by a border at most.
constexpr int kGeometrySlack = 2;

bool sameGeometry(const QRect& a, const QRect& b) {
    return std::abs(a.left() - b.left()) <= kGeometrySlack && std::abs(a.top() - b.top()) <= kGeometrySlack &&
           std::abs(a.right() - b.right()) <= kGeometrySlack && std::abs(a.bottom() - b.bottom()) <= kGeometrySlack;
}

std::optional<size_t> onlyOne(const std::vector<size_t>& indices) {
    return indices.size() == 1 ? std::optional<size_t>(indices.front()) : std::nullopt;
}

} // namespace

std::optional<size_t> matchFrame(const std::vector<FrameCandidate>& frames, const std::optional<QString>& title,
                                 const QRect& geometry) {
    const QString wanted = title ? withoutDirectionMarks(*title).trimmed() : QString();
    std::vector<size_t> byGeometry;
    std::vector<size_t> byName;
    std::vector<size_t> byBoth;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameCandidate& frame = frames[i];
        if (frame.defunct)
            continue;
        const bool geometryFits =
            !geometry.isEmpty() && !frame.extents.isEmpty() && sameGeometry(geometry, frame.extents);
        const bool nameFits =
            !wanted.isEmpty() && frame.name && withoutDirectionMarks(*frame.name).trimmed().startsWith(wanted);
        if (geometryFits)
            byGeometry.push_back(i);
        if (nameFits)
            byName.push_back(i);
        if (geometryFits && nameFits)
            byBoth.push_back(i);
    }
    if (!byBoth.empty())
        return onlyOne(byBoth);
    // One way of matching says nothing: the other decides. Both saying different things: unknown.
    if (byName.empty())
        return onlyOne(byGeometry);
    if (byGeometry.empty())
        return onlyOne(byName);
    return std::nullopt;
}

} // namespace pastframe::atspi
