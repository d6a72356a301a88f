#pragma once

#include "capture/atspi/AccessibleTree.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace pastframe::testing {

// An accessibility tree held in memory. It hands out only the fields asked for, records what was
// read, and can play a hung application from a chosen object on.
class FakeAccessibleTree final : public atspi::AccessibleTree {
public:
    // Adds an object under `parent` (or as a root) and gives its reference.
    atspi::AccessibleRef add(atspi::AccessibleNode node, const std::optional<atspi::AccessibleRef>& parent = {}) {
        node.ref = {QStringLiteral(":1.7"), QStringLiteral("/org/a11y/atspi/accessible/%1").arg(m_nodes.size())};
        node.children.clear();
        m_nodes[node.ref.path] = node;
        if (parent) {
            m_nodes[parent->path].children.push_back(node.ref);
            m_parents[node.ref.path] = parent->path;
        }
        return node.ref;
    }
    // Changes what an object says.
    void update(const atspi::AccessibleRef& object, const std::function<void(atspi::AccessibleNode&)>& change) {
        change(m_nodes.at(object.path));
    }
    // Takes an object out of its parent's children while it still answers, as Chromium does with
    // the document of a page the tab has left.
    void detach(const atspi::AccessibleRef& object) {
        std::vector<atspi::AccessibleRef>& siblings = m_nodes.at(m_parents.at(object.path)).children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
    }
    // A chain of `length` plain objects below `parent`; gives the last.
    atspi::AccessibleRef chain(const atspi::AccessibleRef& parent, int length) {
        atspi::AccessibleRef last = parent;
        for (int i = 0; i < length; ++i)
            last = add({}, last);
        return last;
    }
    void hang(const atspi::AccessibleRef& object) { m_hung.insert(object.path); }

    std::optional<std::vector<atspi::AccessibleNode>> read(const std::vector<atspi::AccessibleRef>& objects,
                                                           atspi::AccessibleFields fields) override {
        std::vector<atspi::AccessibleNode> result;
        for (const atspi::AccessibleRef& object : objects) {
            if (m_hung.count(object.path))
                return std::nullopt;
            const atspi::AccessibleNode& stored = m_nodes.at(object.path);
            if (fields & atspi::kText)
                textRead.insert(object.path);
            atspi::AccessibleNode node;
            node.ref = stored.ref;
            if (fields & atspi::kRole)
                node.role = stored.role;
            if (fields & atspi::kName)
                node.name = stored.name;
            if (fields & atspi::kDescription)
                node.description = stored.description;
            if (fields & atspi::kAccessibleId)
                node.accessibleId = stored.accessibleId;
            if (fields & atspi::kHelpText)
                node.helpText = stored.helpText;
            if (fields & atspi::kPlaceholder)
                node.placeholder = stored.placeholder;
            if (fields & atspi::kText)
                node.text = stored.text;
            if (fields & atspi::kChildren)
                node.children = stored.children;
            if (fields & atspi::kStates)
                node.states = stored.states;
            if (fields & atspi::kExtents)
                node.extents = stored.extents;
            if (fields & atspi::kDocumentURL)
                node.documentURL = stored.documentURL;
            if (fields & atspi::kToolkitClass) {
                node.toolkitClass = stored.toolkitClass;
                classRead.insert(object.path);
            }
            if (fields & atspi::kIndexInParent)
                node.indexInParent = indexInParent(object);
            result.push_back(node);
        }
        ++batches;
        return result;
    }

    // Objects whose text, or whose toolkit class, was read.
    std::set<QString> textRead;
    std::set<QString> classRead;
    int batches = 0;

private:
    int indexInParent(const atspi::AccessibleRef& object) const {
        const auto parent = m_parents.find(object.path);
        if (parent == m_parents.end())
            return 0;
        const std::vector<atspi::AccessibleRef>& siblings = m_nodes.at(parent->second).children;
        const auto found = std::find(siblings.begin(), siblings.end(), object);
        return found == siblings.end() ? -1 : int(found - siblings.begin());
    }

    std::map<QString, atspi::AccessibleNode> m_nodes;
    std::map<QString, QString> m_parents;
    std::set<QString> m_hung;
};

inline atspi::AccessibleNode entry(const QString& name, const QString& text,
                                   uint32_t role = atspi::AccessibleRole::kEntry) {
    atspi::AccessibleNode node;
    node.role = role;
    node.name = name;
    node.text = text;
    return node;
}

inline atspi::AccessibleNode named(const QString& name) {
    atspi::AccessibleNode node;
    node.name = name;
    return node;
}

// A web page as browsers expose it; `showing` is false for a background tab's.
inline atspi::AccessibleNode document(const QString& url, bool showing = true) {
    atspi::AccessibleNode node;
    node.role = atspi::AccessibleRole::kDocumentWeb;
    node.documentURL = url;
    if (showing)
        node.states = uint64_t(1) << atspi::AccessibleState::kShowing;
    return node;
}

} // namespace pastframe::testing
