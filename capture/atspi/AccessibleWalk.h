#pragma once

#include "capture/atspi/AccessibleTree.h"
#include "capture/atspi/AddressSources.h"

#include <QString>
#include <functional>
#include <optional>

namespace pastframe::atspi {

// The bounds of one walk: the window is depth 0 and objects down to `maxDepth` are examined; at
// most `maxNodes` objects are read (a web page can hold tens of thousands).
struct WalkLimits {
    int maxDepth = 8;
    int maxNodes = 1000;
};

enum class WalkEnd {
    found,
    notFound,            // every object within the depth limit was examined
    nodeBudgetExhausted, // stopped before examining them all
    timedOut,            // the application did not answer in time
};

struct WalkResult {
    WalkEnd end = WalkEnd::notFound;
    std::optional<QString> value; // what was found, for the address walk
    int nodesRead = 0;
};

struct AddressWalkResult {
    // `found` when a document and an address field, both with a web address, were found; else how
    // the walk ended, with what it found on its way.
    WalkEnd end = WalkEnd::notFound;
    AddressSources sources;
    int nodesRead = 0;
};

// Depth-first walks below a browser window, in the tree's own order, as bounded as `WalkLimits`
// says. The first qualifying object ends the walk.
class AccessibleWalk {
public:
    AccessibleWalk(AccessibleTree& tree, WalkLimits limits) : m_tree(tree), m_limits(limits) {}

    // Where the window shows its address: the showing document (background tabs keep theirs in
    // the tree, not showing), whose Document interface gives the page's address, and the text entry
    // (or editable combo box) that is the browser's address field by its hints and this window
    // class. Of several, the first with a web address wins, else the first. The text of an entry
    // that is not the address field (a form field) is never read.
    AddressWalkResult findAddressSources(const AccessibleRef& window, const QString& bundleIdentifier);

    // The first object whose texts (id, description, name, help, placeholder, or an entry's
    // text) mark a private window (PrivateWindowWords), or that is Firefox's private-browsing
    // indicator (by its toolkit class, whatever the language).
    WalkResult findPrivateMarker(const AccessibleRef& window);

    // None of the walks enters a document (a web page): only the browser's own objects count.

private:
    enum class Verdict { hit, miss, timedOut };
    using Check = std::function<Verdict(const AccessibleNode&, std::optional<QString>&)>;

    WalkResult walk(const AccessibleRef& window, AccessibleFields fields, const Check& check);
    WalkEnd visit(const AccessibleNode& node, int depth, AccessibleFields fields, const Check& check,
                  std::optional<QString>& value);
    // Reads more fields of one object; nullopt when it timed out.
    std::optional<AccessibleNode> readMore(const AccessibleNode& node, AccessibleFields fields);

    AccessibleTree& m_tree;
    WalkLimits m_limits;
    int m_nodesRead = 0;
};

} // namespace pastframe::atspi
