#pragma once

#include <QString>

namespace pastframe {

// What the traces sampler sees of a transaction before it is started.
struct SamplingContext {
    QString name;
    QString operation;
};

} // namespace pastframe
