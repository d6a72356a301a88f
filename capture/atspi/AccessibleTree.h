#pragma once

#include "capture/atspi/AccessibleNode.h"

#include <optional>
#include <vector>

namespace pastframe::atspi {

// Reads objects of one application's accessibility tree.
class AccessibleTree {
public:
    virtual ~AccessibleTree() = default;
    // Reads `fields` of every object in one go (siblings are asked together, so a wide tree costs
    // few round trips). nullopt when the application did not answer in time: the walk must stop.
    virtual std::optional<std::vector<AccessibleNode>> read(const std::vector<AccessibleRef>& objects,
                                                            AccessibleFields fields) = 0;
};

} // namespace pastframe::atspi
