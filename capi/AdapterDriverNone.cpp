/*
 * Offers no driver, so callers must handle the null result.
 */
#include "capi/AdapterDriver.h"

namespace tarvik::capi {

std::unique_ptr<FtDriver> MakeAdapterDriver() {
  return nullptr;
}

}  // namespace tarvik::capi
