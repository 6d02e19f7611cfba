#include "adapter/Echo.h"

#include <algorithm>

namespace tarvik::adapter {

bool IsEchoOf(const trace::TraceRecord& record, const CanFrame& sent) {
  if (!record.Is(trace::kTx) || record.id != sent.id ||
      record.Is(trace::kExtended) != sent.extended || record.Is(trace::kRemote) != sent.remote) {
    return false;
  }
  if (sent.remote) {
    return true;
  }
  return record.length == sent.length && record.present >= sent.length &&
         std::equal(sent.data.begin(), sent.data.begin() + sent.length, record.data.begin());
}

}  // namespace tarvik::adapter
