#pragma once

#include <glib-object.h>

#include <memory>

namespace pastframe::glib {

// Owners of the GLib objects the keyring code holds, each freed the way GLib frees it.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <typename Object> using ObjectPtr = std::unique_ptr<Object, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using TextPtr = std::unique_ptr<gchar, Free>;

} // namespace pastframe::glib
