#pragma once

#include "engine/CaptureContext.h"
#include "storage/SQLiteStatement.h"

namespace pastframe::CaptureContextColumns {

// The four context columns, read in the order app_bundle_id, app_name, window_title,
// browser_url from firstColumn on.
inline CaptureContext read(const SQLiteStatement& statement, int firstColumn) {
    CaptureContext context;
    context.appBundleIdentifier = statement.columnText(firstColumn);
    context.appName = statement.columnText(firstColumn + 1);
    context.windowTitle = statement.columnText(firstColumn + 2);
    context.browserURL = statement.columnText(firstColumn + 3);
    return context;
}

// Binds :app_bundle_id, :app_name, :window_title and :browser_url.
inline void bind(SQLiteStatement& statement, const CaptureContext& context) {
    statement.bindText(":app_bundle_id", context.appBundleIdentifier);
    statement.bindText(":app_name", context.appName);
    statement.bindText(":window_title", context.windowTitle);
    statement.bindText(":browser_url", context.browserURL);
}

} // namespace pastframe::CaptureContextColumns
