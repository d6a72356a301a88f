#pragma once

#include <QRect>
#include <QRegion>
#include <cstdint>
#include <optional>
#include <vector>

namespace pastframe::x11 {

// Without a compositor the screen holds one copy of every pixel. When a window stops covering an
// area (another one is raised over it, it moves away, it is unmapped) the window now there is told
// to repaint, and until it has, the area still shows the pixels of the window that was there: a
// private browser window raised over a moment ago, an excluded window's last position. The window
// list says who is where, not what the pixels show.
//
// This class follows the stacking of the root's children as the server reports it and remembers,
// for every area not repainted since it changed hands, whose pixels it still shows. Drawing
// reported by the server (Damage) clears an area. It knows nothing of X: the watcher feeds it.
class StalePixels {
public:
    struct Window {
        uint32_t id = 0;
        // The outer rectangle (border included) in root coordinates.
        QRect rect;
        bool mapped = false;
        // False for input-only windows, which never show and never hide anything.
        bool drawable = true;
    };
    // Whose pixels an area showed before the watching began is not known: any window's.
    static constexpr uint32_t kUnknown = 0;
    // An area that still shows pixels of `window` (a child of the root, or kUnknown) although
    // another window, or the bare root, is there now.
    struct Leftover {
        uint32_t window = 0;
        QRegion area;
        friend bool operator==(const Leftover&, const Leftover&) = default;
    };

    // The root's children as they are now, bottom first. What `screen` shows is not known: a
    // hidden window raised over or moved away a moment ago may still show anywhere, so all of it
    // counts as kUnknown's until repainted.
    void reset(std::vector<Window> bottomFirst, const QRect& screen);

    // The server's notifications about the root's children, in the order it sent them.
    void created(uint32_t id, const QRect& rect, bool drawable);
    void destroyed(uint32_t id);
    void mapped(uint32_t id);
    void unmapped(uint32_t id);
    // A new rectangle and place in the stack: directly above `sibling`, or at the bottom when
    // `sibling` is 0.
    void configured(uint32_t id, const QRect& rect, uint32_t sibling);
    void circulated(uint32_t id, bool toTop);
    // Reparented into the root (mapping follows separately) or away from it.
    void arrived(const Window& window);
    void departed(uint32_t id);
    // Pixels the server drew (the Damage extension's report, in root coordinates).
    void repainted(const QRect& area);
    // Pixels the server painted with a window's background when it was asked to repaint: they
    // show no stale pixels any more, nor yet what the window's program draws there.
    void backgroundPainted(const QRect& area);

    const std::vector<Leftover>& leftovers() const { return m_leftovers; }
    bool knows(uint32_t id) const;

    // A child of the root and the part of it (in root coordinates) that its program draws: where
    // its windows that listen for exposure are.
    struct Drawn {
        uint32_t window = 0;
        QRegion area;
    };
    // Every window is being asked to repaint: each of `windows` that shows some of its drawn area
    // counts as not drawn until drawing is reported there. The server's painting of backgrounds
    // does not count: a window shows only that until its program has drawn.
    void awaitDrawing(std::vector<Drawn> windows);
    // The awaited windows that still show some of their drawn area and have not drawn since.
    std::vector<uint32_t> notYetDrawn() const;
    void stopAwaitingDrawing() { m_awaited.clear(); }

    // Brackets a screenshot: what it may show stale is every leftover when it starts, plus every
    // area that changes hands until it ends. Repaints meanwhile do not count, since they may have
    // come after the screenshot.
    void beginCapture();
    std::vector<Leftover> endCapture();

private:
    using Owners = std::vector<std::pair<uint32_t, QRegion>>;
    // Who shows where: each mapped window's visible region, topmost first, and the root (id 0)
    // for the rest.
    Owners owners() const;
    // Records the areas that changed hands between two states as leftovers of their old owner;
    // `moved` is the window that moved by `offset` with its pixels (the server copies them).
    void handOver(const Owners& before, const Owners& after, std::optional<uint32_t> moved = std::nullopt,
                  QPoint offset = {});
    void add(uint32_t window, const QRegion& area);
    // Whether the drawing is (the rest of) the copy of a moved window's pixels.
    bool isCopyInFlight(const QRect& area);
    void clear(const QRect& area);
    void addTo(std::vector<Leftover>& list, uint32_t window, const QRegion& area);
    std::vector<Window>::iterator find(uint32_t id);
    template <typename Change> void change(Change&& mutate);

    std::vector<Window> m_windows; // bottom first
    QRect m_screen;
    std::vector<Drawn> m_awaited;
    std::vector<Leftover> m_leftovers;
    // The server reports the copy of a moved window's pixels as drawing right after the move; those
    // pixels are the moved window's old ones, stale parts included, so the copy repaints nothing.
    QRegion m_copyInFlight;
    std::optional<std::vector<Leftover>> m_capture;
};

} // namespace pastframe::x11
