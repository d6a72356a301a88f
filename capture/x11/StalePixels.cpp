#include "capture/x11/StalePixels.h"

#include <algorithm>

namespace pastframe::x11 {

namespace {

// Everything a window can cover: X coordinates are 16-bit.
const QRect kRootArea(-32768, -32768, 65536, 65536);

QRegion regionOf(const std::vector<std::pair<uint32_t, QRegion>>& owners, uint32_t id) {
    for (const auto& [owner, region] : owners)
        if (owner == id)
            return region;
    return {};
}

void dropEmpty(std::vector<StalePixels::Leftover>& list) {
    std::erase_if(list, [](const StalePixels::Leftover& leftover) { return leftover.area.isEmpty(); });
}

} // namespace

void StalePixels::reset(std::vector<Window> bottomFirst, const QRect& screen) {
    m_windows = std::move(bottomFirst);
    m_screen = screen;
    m_awaited.clear();
    m_leftovers.clear();
    if (!screen.isEmpty())
        m_leftovers.push_back({kUnknown, QRegion(screen)});
    m_copyInFlight = QRegion();
}

std::vector<StalePixels::Window>::iterator StalePixels::find(uint32_t id) {
    return std::find_if(m_windows.begin(), m_windows.end(), [id](const Window& window) { return window.id == id; });
}

bool StalePixels::knows(uint32_t id) const {
    return std::any_of(m_windows.begin(), m_windows.end(), [id](const Window& window) { return window.id == id; });
}

StalePixels::Owners StalePixels::owners() const {
    Owners result;
    QRegion above;
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        if (!it->mapped || !it->drawable)
            continue;
        const QRegion visible = QRegion(it->rect).subtracted(above);
        above += it->rect;
        if (!visible.isEmpty())
            result.emplace_back(it->id, visible);
    }
    result.emplace_back(0, QRegion(kRootArea).subtracted(above));
    return result;
}

void StalePixels::addTo(std::vector<Leftover>& list, uint32_t window, const QRegion& area) {
    for (Leftover& leftover : list)
        if (leftover.window == window) {
            leftover.area += area;
            return;
        }
    list.push_back({window, area});
}

void StalePixels::add(uint32_t window, const QRegion& area) {
    addTo(m_leftovers, window, area);
    if (m_capture)
        addTo(*m_capture, window, area);
}

void StalePixels::handOver(const Owners& before, const Owners& after, std::optional<uint32_t> moved, QPoint offset) {
    m_copyInFlight = QRegion();
    QRegion stale;
    for (const Leftover& leftover : m_leftovers)
        stale += leftover.area;

    QRegion copied;
    if (moved) {
        const QRegion oldVisible = regionOf(before, *moved);
        copied = oldVisible.translated(offset).intersected(regionOf(after, *moved));
        // The copy takes stale pixels along and overwrites whatever the destination showed.
        std::vector<Leftover> carried;
        for (const Leftover& leftover : m_leftovers) {
            const QRegion part = leftover.area.intersected(oldVisible).translated(offset).intersected(copied);
            if (!part.isEmpty())
                carried.push_back({leftover.window, part});
        }
        for (Leftover& leftover : m_leftovers)
            leftover.area -= copied;
        dropEmpty(m_leftovers);
        for (const Leftover& leftover : carried)
            add(leftover.window, leftover.area);
        m_copyInFlight = oldVisible.translated(offset);
    }

    for (const auto& [owner, region] : after) {
        // Pixels that were stale already keep the window they show.
        QRegion fresh = region.subtracted(regionOf(before, owner)).subtracted(stale);
        if (moved && owner == *moved)
            fresh -= copied;
        if (fresh.isEmpty())
            continue;
        for (const auto& [previous, old] : before) {
            if (previous == owner || previous == 0)
                continue;
            const QRegion piece = fresh.intersected(old);
            if (!piece.isEmpty())
                add(previous, piece);
        }
    }
}

template <typename Change> void StalePixels::change(Change&& mutate) {
    const Owners before = owners();
    if (mutate())
        handOver(before, owners());
}

void StalePixels::created(uint32_t id, const QRect& rect, bool drawable) {
    if (!knows(id))
        m_windows.push_back({id, rect, false, drawable});
}

void StalePixels::destroyed(uint32_t id) {
    change([&] {
        const auto it = find(id);
        if (it == m_windows.end())
            return false;
        m_windows.erase(it);
        return true;
    });
}

void StalePixels::departed(uint32_t id) {
    destroyed(id);
}

void StalePixels::arrived(const Window& window) {
    change([&] {
        if (const auto it = find(window.id); it != m_windows.end())
            m_windows.erase(it);
        m_windows.push_back(window);
        return true;
    });
}

void StalePixels::mapped(uint32_t id) {
    change([&] {
        const auto it = find(id);
        if (it == m_windows.end() || it->mapped)
            return false;
        it->mapped = true;
        return true;
    });
}

void StalePixels::unmapped(uint32_t id) {
    change([&] {
        const auto it = find(id);
        if (it == m_windows.end() || !it->mapped)
            return false;
        it->mapped = false;
        return true;
    });
}

void StalePixels::configured(uint32_t id, const QRect& rect, uint32_t sibling) {
    auto it = find(id);
    if (it == m_windows.end())
        return;
    const Owners before = owners();
    const QPoint offset = rect.topLeft() - it->rect.topLeft();
    const bool moved = !offset.isNull() && it->mapped && it->drawable;
    Window window = *it;
    window.rect = rect;
    const auto index = it - m_windows.begin();
    m_windows.erase(it);
    if (sibling == 0) {
        m_windows.insert(m_windows.begin(), window);
    } else if (auto below = find(sibling); below != m_windows.end()) {
        m_windows.insert(below + 1, window);
    } else {
        // A sibling this list does not know: the place in the stack stays as it was.
        m_windows.insert(m_windows.begin() + std::min<std::ptrdiff_t>(index, std::ssize(m_windows)), window);
    }
    handOver(before, owners(), moved ? std::optional<uint32_t>(id) : std::nullopt, offset);
}

void StalePixels::circulated(uint32_t id, bool toTop) {
    change([&] {
        const auto it = find(id);
        if (it == m_windows.end())
            return false;
        const Window window = *it;
        m_windows.erase(it);
        m_windows.insert(toTop ? m_windows.end() : m_windows.begin(), window);
        return true;
    });
}

void StalePixels::awaitDrawing(std::vector<Drawn> windows) {
    m_awaited = std::move(windows);
    const std::vector<uint32_t> shown = notYetDrawn();
    std::erase_if(m_awaited, [&](const Drawn& drawn) {
        return std::find(shown.begin(), shown.end(), drawn.window) == shown.end();
    });
}

std::vector<uint32_t> StalePixels::notYetDrawn() const {
    if (m_awaited.empty())
        return {};
    std::vector<uint32_t> result;
    for (const auto& [owner, region] : owners())
        for (const Drawn& drawn : m_awaited)
            if (drawn.window == owner && owner != 0 && region.intersected(m_screen).intersects(drawn.area))
                result.push_back(owner);
    return result;
}

bool StalePixels::isCopyInFlight(const QRect& area) {
    if (m_copyInFlight.isEmpty())
        return false;
    if (QRegion(area).subtracted(m_copyInFlight).isEmpty()) {
        m_copyInFlight -= area;
        return true;
    }
    m_copyInFlight = QRegion();
    return false;
}

void StalePixels::repainted(const QRect& area) {
    if (isCopyInFlight(area))
        return;
    if (!m_awaited.empty()) {
        for (const auto& [owner, region] : owners())
            std::erase_if(m_awaited, [&](const Drawn& drawn) {
                return drawn.window == owner && region.intersected(drawn.area).intersects(area);
            });
    }
    clear(area);
}

void StalePixels::backgroundPainted(const QRect& area) {
    if (!isCopyInFlight(area))
        clear(area);
}

void StalePixels::clear(const QRect& area) {
    if (m_leftovers.empty())
        return;
    for (Leftover& leftover : m_leftovers)
        leftover.area -= area;
    dropEmpty(m_leftovers);
}

void StalePixels::beginCapture() {
    m_capture = m_leftovers;
}

std::vector<StalePixels::Leftover> StalePixels::endCapture() {
    std::vector<Leftover> result = m_capture ? std::move(*m_capture) : std::vector<Leftover>{};
    m_capture.reset();
    return result;
}

} // namespace pastframe::x11
