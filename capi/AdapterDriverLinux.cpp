/*
 * Hands the caller a new serial driver that it then owns.
 */
#include "capi/AdapterDriver.h"
#include "platform/posix/SerialDriver.h"

namespace tarvik::capi {

std::unique_ptr<FtDriver> MakeAdapterDriver() {
  return std::make_unique<SerialDriver>();
}

}  // namespace tarvik::capi
