#include "capture/atspi/AccessibleWalk.h"

#include "capture/BrowserAddress.h"
#include "capture/PrivateWindowWords.h"

#include <QStringList>

namespace pastframe::atspi {

namespace {

bool indicatesPrivate(const std::optional<QString>& text) {
    return text && PrivateWindowWords::accessibleTextMarksPrivate(*text);
}

// Firefox's private-browsing indicator is an image and a label; only those have their toolkit
// class read, which keeps the walk's calls to a few more.
bool mayBePrivateBrowsingIndicator(const AccessibleNode& node) {
    return node.role == AccessibleRole::kImage || node.role == AccessibleRole::kLabel;
}

bool isAddressFieldRole(const AccessibleNode& node) {
    // Firefox's address bar is an editable combo box with no entry inside.
    return AccessibleRole::isTextEntry(node.role) ||
           (node.role == AccessibleRole::kComboBox && node.hasState(AccessibleState::kEditable));
}

} // namespace

AddressWalkResult AccessibleWalk::findAddressSources(const AccessibleRef& window, const QString& bundleIdentifier) {
    AddressSources found;
    const auto holdsWebAddress = [](const std::optional<AddressObject>& object, bool document) {
        return object &&
               (document ? AddressSources::isWebPage(object->text) : AddressSources::isWebAddress(object->text));
    };
    const auto keep = [&](std::optional<AddressObject>& kept, AddressObject candidate, bool document) {
        if (!kept || (!holdsWebAddress(kept, document) && holdsWebAddress(candidate, document)))
            kept = std::move(candidate);
    };
    const WalkResult result =
        walk(window, kRole | kName | kStates | kChildren, [&](const AccessibleNode& node, std::optional<QString>&) {
            if (AccessibleRole::isDocument(node.role)) {
                if (!node.hasState(AccessibleState::kShowing))
                    return Verdict::miss;
                const std::optional<AccessibleNode> document = readMore(node, kDocumentURL);
                if (!document)
                    return Verdict::timedOut;
                keep(found.document, {node.ref, document->documentURL.value_or(QString())}, true);
            } else if (isAddressFieldRole(node)) {
                // The hints first: the text of an entry that is not the address field (a page's
                // form field) is never read.
                const std::optional<AccessibleNode> hints = readMore(node, kDescription | kAccessibleId | kPlaceholder);
                if (!hints)
                    return Verdict::timedOut;
                QStringList hintParts;
                for (const std::optional<QString>& hint :
                     {hints->accessibleId, hints->description, node.name, hints->placeholder})
                    if (hint)
                        hintParts << hint->toLower();
                if (!BrowserAddress::isAddressField(hintParts.join(u' '), bundleIdentifier))
                    return Verdict::miss;
                const std::optional<AccessibleNode> content = readMore(node, kText);
                if (!content)
                    return Verdict::timedOut;
                keep(found.field, {node.ref, content->text.value_or(QString())}, false);
            } else {
                return Verdict::miss;
            }
            return holdsWebAddress(found.document, true) && holdsWebAddress(found.field, false) ? Verdict::hit
                                                                                                : Verdict::miss;
        });
    return {result.end, result.end == WalkEnd::timedOut ? AddressSources{} : found, result.nodesRead};
}

WalkResult AccessibleWalk::findPrivateMarker(const AccessibleRef& window) {
    return walk(
        window, kRole | kName | kDescription | kAccessibleId | kHelpText | kChildren,
        [&](const AccessibleNode& node, std::optional<QString>&) {
            for (const std::optional<QString>& text : {node.accessibleId, node.description, node.name, node.helpText})
                if (indicatesPrivate(text))
                    return Verdict::hit;
            if (mayBePrivateBrowsingIndicator(node)) {
                const std::optional<AccessibleNode> classed = readMore(node, kToolkitClass);
                if (!classed)
                    return Verdict::timedOut;
                return classed->toolkitClass &&
                               PrivateWindowWords::isPrivateBrowsingIndicatorClass(*classed->toolkitClass)
                           ? Verdict::hit
                           : Verdict::miss;
            }
            if (!AccessibleRole::isTextEntry(node.role))
                return Verdict::miss;
            const std::optional<AccessibleNode> entry = readMore(node, kPlaceholder | kText);
            if (!entry)
                return Verdict::timedOut;
            return indicatesPrivate(entry->placeholder) || indicatesPrivate(entry->text) ? Verdict::hit : Verdict::miss;
        });
}

WalkResult AccessibleWalk::walk(const AccessibleRef& window, AccessibleFields fields, const Check& check) {
    m_nodesRead = 0;
    WalkResult result;
    if (m_limits.maxNodes < 1) {
        result.end = WalkEnd::nodeBudgetExhausted;
        return result;
    }
    const std::optional<std::vector<AccessibleNode>> root = m_tree.read({window}, fields);
    m_nodesRead = 1;
    if (!root || root->empty())
        result.end = WalkEnd::timedOut;
    else
        result.end = visit(root->front(), 0, fields, check, result.value);
    if (result.end != WalkEnd::found)
        result.value.reset();
    result.nodesRead = m_nodesRead;
    return result;
}

WalkEnd AccessibleWalk::visit(const AccessibleNode& node, int depth, AccessibleFields fields, const Check& check,
                              std::optional<QString>& value) {
    switch (check(node, value)) {
    case Verdict::hit:
        return WalkEnd::found;
    case Verdict::timedOut:
        return WalkEnd::timedOut;
    case Verdict::miss:
        break;
    }
    // A page's content is never walked: what it says is not the browser's, a form field in it is
    // not the address bar, and a long page would use up the node budget.
    if (depth >= m_limits.maxDepth || node.children.empty() || AccessibleRole::isDocument(node.role))
        return WalkEnd::notFound;

    // All the children are asked at once; those beyond the node budget are left unread.
    const size_t remaining = size_t(std::max(0, m_limits.maxNodes - m_nodesRead));
    bool exhausted = node.children.size() > remaining;
    if (remaining == 0)
        return WalkEnd::nodeBudgetExhausted;
    const std::vector<AccessibleRef> wanted(node.children.begin(),
                                            node.children.begin() + std::min(node.children.size(), remaining));
    const std::optional<std::vector<AccessibleNode>> children = m_tree.read(wanted, fields);
    if (!children)
        return WalkEnd::timedOut;
    m_nodesRead += int(children->size());
    for (const AccessibleNode& child : *children) {
        const WalkEnd end = visit(child, depth + 1, fields, check, value);
        if (end == WalkEnd::found || end == WalkEnd::timedOut)
            return end;
        if (end == WalkEnd::nodeBudgetExhausted)
            exhausted = true;
    }
    return exhausted ? WalkEnd::nodeBudgetExhausted : WalkEnd::notFound;
}

std::optional<AccessibleNode> AccessibleWalk::readMore(const AccessibleNode& node, AccessibleFields fields) {
    std::optional<std::vector<AccessibleNode>> more = m_tree.read({node.ref}, fields);
    if (!more || more->empty())
        return std::nullopt;
    return std::move(more->front());
}

} // namespace pastframe::atspi
