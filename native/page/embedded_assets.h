// The page build compiled into the executable (generated from dist/ at build time).
#pragma once

#include "veltrow/page/assets.h"

namespace veltrow {

const AssetTable& embedded_assets();

}  // namespace veltrow
