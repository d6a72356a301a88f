#pragma once

#include <QLoggingCategory>

namespace pastframe::AppLogger {

// One logging category per area, named "<bundle identifier>.<category>".
// Recognised text, transcripts, window titles, addresses and secrets never go into a log line.
const QLoggingCategory& updater();
const QLoggingCategory& capture();
const QLoggingCategory& storage();
const QLoggingCategory& permissions();
const QLoggingCategory& notifications();
const QLoggingCategory& privacy();
const QLoggingCategory& authentication();
const QLoggingCategory& appLifecycle();
const QLoggingCategory& performance();

} // namespace pastframe::AppLogger
