// Why the service refused a request, as counted by the metrics and shown in
// the log. The set is closed on purpose: each reason is one label value, so
// no request can grow the number of series.
#pragma once

#include <array>

namespace quillow::service {

enum class Rejection {
  TooLarge,     // body over the size cap, or a job larger than the store
  Busy,         // a shared budget is full: upload bytes in flight or decoding memory
  OutOfMemory,  // decoding ran out of memory
  Malformed,    // not a multipart form with an icon in it
  UnknownPath,
  WrongMethod,
  TimedOut,          // the body was still arriving at the deadline
  StoreUnavailable,  // a shared job store could not be reached
  StoreFull,         // only jobs too young to evict could make room
};

// Every reason, so that each series exists (at 0) from the start.
inline constexpr std::array kAllRejections = {
    Rejection::TooLarge,    Rejection::Busy,
    Rejection::OutOfMemory, Rejection::Malformed,
    Rejection::UnknownPath, Rejection::WrongMethod,
    Rejection::TimedOut,    Rejection::StoreUnavailable,
    Rejection::StoreFull,
};

// The label value: lower case with underscores ("too_large").
const char* rejection_label(Rejection reason);

}  // namespace quillow::service
