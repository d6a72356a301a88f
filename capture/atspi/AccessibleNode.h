#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pastframe::atspi {

// One object of an application's accessibility tree: the bus name of the application's
// connection and the object's path.
struct AccessibleRef {
    QString service;
    QString path;
    bool operator==(const AccessibleRef&) const = default;
};

// The AT-SPI roles and states the walks look at (values of atspi-constants.h, which is not
// included here: it comes with GLib headers that clash with Qt's keywords).
namespace AccessibleRole {
constexpr uint32_t kComboBox = 11;
constexpr uint32_t kFrame = 23;
constexpr uint32_t kImage = 27;
constexpr uint32_t kLabel = 29;
constexpr uint32_t kPasswordText = 40;
constexpr uint32_t kText = 61;
constexpr uint32_t kEditbar = 77;
constexpr uint32_t kEntry = 79;
constexpr uint32_t kDocumentFrame = 82;
constexpr uint32_t kDocumentWeb = 95;
// A single-line field whose text may be read: never a password field.
inline bool isTextEntry(uint32_t role) {
    return role == kEntry || role == kText || role == kEditbar;
}
// A web page (or a document inside one): its content is the page's, not the browser's.
inline bool isDocument(uint32_t role) {
    return role == kDocumentWeb || role == kDocumentFrame;
}
} // namespace AccessibleRole

namespace AccessibleState {
constexpr int kActive = 1;
constexpr int kDefunct = 6;
constexpr int kEditable = 7;
constexpr int kShowing = 25;
} // namespace AccessibleState

// What can be read of an object; a walk asks only for what it needs.
enum AccessibleField : unsigned {
    kRole = 1u << 0,
    kName = 1u << 1,
    kDescription = 1u << 2,
    kAccessibleId = 1u << 3,
    kHelpText = 1u << 4,
    kChildren = 1u << 5,
    kStates = 1u << 6,
    kPlaceholder = 1u << 7,    // the "placeholder-text" object attribute
    kText = 1u << 8,           // the whole text, through the Text interface
    kExtents = 1u << 9,        // the Component interface's extents on the screen
    kDocumentURL = 1u << 10,   // the Document interface's address ("DocURL", or Chromium's "URI")
    kToolkitClass = 1u << 11,  // the "class" object attribute (Firefox: the element's CSS classes)
    kIndexInParent = 1u << 12, // -1 once the object has left the tree (a page the tab has left)
};
using AccessibleFields = unsigned;

// The fields read of one object. A field that was not asked for, or could not be read (the object
// went away, the toolkit lacks the property), is absent.
struct AccessibleNode {
    AccessibleRef ref;
    uint32_t role = 0;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> accessibleId;
    std::optional<QString> helpText;
    std::optional<QString> placeholder;
    std::optional<QString> text;
    std::optional<QString> documentURL;
    std::optional<QString> toolkitClass;
    std::optional<int> indexInParent;
    std::vector<AccessibleRef> children;
    uint64_t states = 0;
    QRect extents; // empty when not asked for or not offered

    bool hasState(int state) const { return (states >> state) & 1u; }
};

} // namespace pastframe::atspi
