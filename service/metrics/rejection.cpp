/*
 * Maps each refusal reason to the fixed label that the metrics and the log both show.
 */
#include "service/metrics/rejection.h"

namespace quillow::service {

const char* rejection_label(Rejection reason) {
  switch (reason) {
    case Rejection::TooLarge:
      return "too_large";
    case Rejection::Busy:
      return "busy";
    case Rejection::OutOfMemory:
      return "out_of_memory";
    case Rejection::Malformed:
      return "malformed";
    case Rejection::UnknownPath:
      return "unknown_path";
    case Rejection::WrongMethod:
      return "wrong_method";
    case Rejection::TimedOut:
      return "timed_out";
    case Rejection::StoreUnavailable:
      return "store_unavailable";
    case Rejection::StoreFull:
      return "store_full";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new reason lacks a label.
  return "unknown";
}

}  // namespace quillow::service
