#pragma once
// The tracking record as JSON, every field under the record's own names, for
// the browser view and scripts.
#include <nlohmann/json.hpp>

#include <kelo/kelodevice.h>

namespace kelodev {

nlohmann::json recordJson(const KeloData& data);

}  // namespace kelodev
