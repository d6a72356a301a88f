// Compiled with QT_NO_KEYWORDS, as the other Secret Service files are.
#include "storage/secret/SecretErrors.h"

#include "storage/SecretItemStoring.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace pastframe {

int secretStatusOf(const GError* error) {
    if (!error)
        return SecretStatus::internalFailure;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return SecretStatus::interactionNotAllowed;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
        return SecretStatus::notAvailable;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
        return SecretStatus::authFailed;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return SecretStatus::notAvailable;
    return SecretStatus::internalFailure;
}

} // namespace pastframe
