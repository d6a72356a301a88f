#pragma once

namespace pastframe {

enum class PermissionGrantStatus { granted, missing };

} // namespace pastframe
