#include "capture/atspi/AtspiTree.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>

namespace pastframe::atspi {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kTextInterface = QStringLiteral("org.a11y.atspi.Text");
const QString kComponentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString kDocumentInterface = QStringLiteral("org.a11y.atspi.Document");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The fields in the order their calls are sent for each object.
constexpr AccessibleField kFieldOrder[] = {kRole,        kName,         kDescription,  kAccessibleId, kHelpText,
                                           kChildren,    kStates,       kPlaceholder,  kText,         kExtents,
                                           kDocumentURL, kToolkitClass, kIndexInParent};

QDBusMessage callFor(const AccessibleRef& object, AccessibleField field) {
    auto method = [&](const QString& interface, const QString& name) {
        return QDBusMessage::createMethodCall(object.service, object.path, interface, name);
    };
    // Each property is asked by itself: Properties.GetAll on an object crashes Qt 6.4 applications.
    auto property = [&](const QString& name) {
        QDBusMessage call = method(kProperties, QStringLiteral("Get"));
        call << kAccessible << name;
        return call;
    };
    switch (field) {
    case kRole:
        return method(kAccessible, QStringLiteral("GetRole"));
    case kName:
        return property(QStringLiteral("Name"));
    case kDescription:
        return property(QStringLiteral("Description"));
    case kAccessibleId:
        return property(QStringLiteral("AccessibleId"));
    case kHelpText:
        return property(QStringLiteral("HelpText"));
    case kChildren:
        return method(kAccessible, QStringLiteral("GetChildren"));
    case kStates:
        return method(kAccessible, QStringLiteral("GetState"));
    case kPlaceholder:
    case kToolkitClass:
        return method(kAccessible, QStringLiteral("GetAttributes"));
    case kText: {
        QDBusMessage call = method(kTextInterface, QStringLiteral("GetText"));
        call << 0 << -1;
        return call;
    }
    case kExtents: {
        QDBusMessage call = method(kComponentInterface, QStringLiteral("GetExtents"));
        call << uint(0); // screen coordinates
        return call;
    }
    case kDocumentURL:
        return method(kDocumentInterface, QStringLiteral("GetAttributes"));
    case kIndexInParent:
        return method(kAccessible, QStringLiteral("GetIndexInParent"));
    }
    return {};
}

std::optional<QString> stringReply(const QDBusMessage& reply) {
    const QVariant value = AtspiTree::firstArgument(reply);
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// a(so): the children as (bus name, object path) pairs.
std::vector<AccessibleRef> childrenReply(const QDBusMessage& reply) {
    std::vector<AccessibleRef> children;
    const QVariant value = AtspiTree::firstArgument(reply);
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return children;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(so)"))
        return children;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        children.push_back({service, path.path()});
    }
    argument.endArray();
    return children;
}

// au: the state set as 32-bit words, lowest states first.
uint64_t statesReply(const QDBusMessage& reply) {
    const QVariant value = AtspiTree::firstArgument(reply);
    QList<uint> words;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("au"))
            return 0;
        argument >> words;
    } else {
        words = value.value<QList<uint>>();
    }
    uint64_t states = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(words.size(), 2); ++i)
        states |= uint64_t(words[i]) << (32 * i);
    return states;
}

// a{ss}: the first of the named attributes that is present.
std::optional<QString> attributeReply(const QDBusMessage& reply, std::initializer_list<QLatin1String> names) {
    const QVariant value = AtspiTree::firstArgument(reply);
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{ss}"))
        return std::nullopt;
    QMap<QString, QString> attributes;
    argument >> attributes;
    for (QLatin1String name : names)
        if (const auto found = attributes.constFind(name); found != attributes.constEnd())
            return *found;
    return std::nullopt;
}

// (iiii): x, y, width, height.
QRect extentsReply(const QDBusMessage& reply) {
    const QVariant value = AtspiTree::firstArgument(reply);
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(iiii)"))
        return {};
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return width > 0 && height > 0 ? QRect(x, y, width, height) : QRect();
}

bool isMissingProperty(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty") ||
           name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
           name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NotSupported");
}

} // namespace

QVariant AtspiTree::firstArgument(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QVariant value = reply.arguments().constFirst();
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<std::vector<QDBusMessage>>
AtspiTree::callAll(const QDBusConnection& bus, const std::vector<QDBusMessage>& calls, const AtspiDeadline& deadline) {
    if (deadline.passed())
        return std::nullopt;
    std::vector<QDBusPendingCall> pending;
    pending.reserve(calls.size());
    for (const QDBusMessage& call : calls)
        pending.push_back(bus.asyncCall(call, deadline.remainingMs()));
    std::vector<QDBusMessage> replies;
    replies.reserve(calls.size());
    bool noReply = false;
    for (QDBusPendingCall& call : pending) {
        call.waitForFinished();
        replies.push_back(call.reply());
        const QString error = replies.back().errorName();
        if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            error == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            noReply = true;
    }
    // "No reply" also comes at once from an application that quit with calls pending; only one
    // that comes at the deadline means the other side is not answering.
    if (noReply && deadline.passed(std::chrono::milliseconds(20)))
        return std::nullopt;
    return replies;
}

std::optional<std::vector<AccessibleNode>> AtspiTree::read(const std::vector<AccessibleRef>& objects,
                                                           AccessibleFields fields) {
    fields &= ~m_unsupported;
    std::vector<AccessibleField> asked;
    for (AccessibleField field : kFieldOrder)
        if (fields & field)
            asked.push_back(field);

    std::vector<QDBusMessage> calls;
    calls.reserve(objects.size() * asked.size());
    for (const AccessibleRef& object : objects)
        for (AccessibleField field : asked)
            calls.push_back(callFor(object, field));
    const std::optional<std::vector<QDBusMessage>> replies = callAll(m_bus, calls, m_deadline);
    if (!replies)
        return std::nullopt;

    std::vector<AccessibleNode> nodes(objects.size());
    size_t index = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        AccessibleNode& node = nodes[i];
        node.ref = objects[i];
        for (AccessibleField field : asked) {
            const QDBusMessage& reply = (*replies)[index++];
            switch (field) {
            case kRole:
                node.role = firstArgument(reply).toUInt();
                break;
            case kName:
                node.name = stringReply(reply);
                break;
            case kDescription:
                node.description = stringReply(reply);
                break;
            case kAccessibleId:
            case kHelpText:
                if (isMissingProperty(reply))
                    m_unsupported |= field;
                (field == kAccessibleId ? node.accessibleId : node.helpText) = stringReply(reply);
                break;
            case kChildren:
                node.children = childrenReply(reply);
                break;
            case kStates:
                node.states = statesReply(reply);
                break;
            case kPlaceholder:
                node.placeholder = attributeReply(reply, {QLatin1String("placeholder-text")});
                break;
            case kExtents:
                node.extents = extentsReply(reply);
                break;
            case kDocumentURL:
                // Firefox names the address "DocURL", Chromium "URI".
                node.documentURL = attributeReply(reply, {QLatin1String("DocURL"), QLatin1String("URI")});
                break;
            case kText:
                node.text = stringReply(reply);
                break;
            case kToolkitClass:
                node.toolkitClass = attributeReply(reply, {QLatin1String("class")});
                break;
            case kIndexInParent:
                if (const QVariant index = firstArgument(reply); index.userType() == QMetaType::Int)
                    node.indexInParent = index.toInt();
                break;
            }
        }
    }
    return nodes;
}

} // namespace pastframe::atspi
