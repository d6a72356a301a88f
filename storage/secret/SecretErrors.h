#pragma once

#include <glib.h>

namespace pastframe {

// The SecretStatus that a failed call to the keyring's service (through libsecret or D-Bus) stands
// for: no error at all is an internal failure.
int secretStatusOf(const GError* error);

} // namespace pastframe
