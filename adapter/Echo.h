// The rule that paces a frame by its echo: a slot holds one frame, so the
// next is loaded only once the adapter has reported this one as sent.
#pragma once

#include "can/Frame.h"
#include "trace/TraceRecord.h"

namespace tarvik::adapter {

// Whether `record` is the adapter's report of having sent `sent`: a Tx report
// with its identifier, kind and remote flag, and for a data frame its length
// and bytes. A remote frame is matched without its length: what an adapter's
// echo of one carries there is not relied on. Only the awaited frame may
// release a wait (the window's Transmit may send the same identifier with
// report-back on); a frame equal in every byte, sent from another slot,
// still does: the one case this cannot tell from our own.
[[nodiscard]] bool IsEchoOf(const trace::TraceRecord& record, const CanFrame& sent);

}  // namespace tarvik::adapter
