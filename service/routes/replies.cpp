/*
 * Maps the outcomes of a conversion, a PNG lookup and a job lookup to HTTP replies, with one
 * overload of reply_for for each status type. Conditions that pass with time mostly go through
 * retry_later, and an unreachable store gets the same reply from all three. Callers handle success
 * themselves first, as no overload can build a successful reply.
 */
#include "service/routes/replies.h"

namespace quillow::service {
namespace {

inline constexpr char kNotFound[] = "not found\n";
inline constexpr char kStoreTooSmall[] =
    "the icon's images are larger than one job may take of the job store\n";
inline constexpr char kStoreFull[] = "the job store is full of recent jobs, try again\n";
inline constexpr char kOutOfMemory[] = "out of memory\n";
inline constexpr char kDecodingBusy[] = "too many large icons being decoded, try again\n";
inline constexpr char kStillEncoding[] = "image not ready, try again\n";
inline constexpr char kEncodeFailed[] = "image could not be encoded\n";
inline constexpr char kCutOff[] =
    "image not converted: its icon's images took more CPU time than one upload may\n";
inline constexpr char kStoreUnavailable[] = "job store unavailable, try again\n";
inline constexpr char kInternalError[] = "internal error\n";

HttpReply store_unavailable() {
  return retry_later(kStoreUnavailable, Rejection::StoreUnavailable);
}

}  // namespace

HttpReply reply_for(ConversionStatus status) {
  // There is no default case, so a compiler can warn when a new status is added without a reply.
  switch (status) {
    case ConversionStatus::Busy:
      return retry_later(kDecodingBusy, Rejection::Busy);
    case ConversionStatus::OutOfMemory:
      return refusal(503, kOutOfMemory, Rejection::OutOfMemory);
    case ConversionStatus::TooLarge:
      return refusal(413, kStoreTooSmall, Rejection::TooLarge);
    case ConversionStatus::StoreFull:
      return retry_later(kStoreFull, Rejection::StoreFull);
    case ConversionStatus::StoreUnavailable:
      return store_unavailable();
    case ConversionStatus::Done:
      break;
  }
  return text_reply(500, kInternalError);  // Done is no refusal
}

HttpReply reply_for(PngStatus status) {
  switch (status) {
    case PngStatus::TimedOut:
      // Built with text_reply, so unlike the busy replies it is given no rejection reason.
      return text_reply(503, kStillEncoding);
    case PngStatus::Failed:
      return text_reply(500, kEncodeFailed);
    case PngStatus::CutOff:
      // Final: the same request again would be cut off again.
      return text_reply(422, kCutOff);
    case PngStatus::Unavailable:
      return store_unavailable();
    // An image that never existed and one that is gone look the same to the client.
    case PngStatus::NoImage:
    case PngStatus::Gone:
      return text_reply(404, kNotFound);
    case PngStatus::Ready:
      break;
  }
  return text_reply(500, kInternalError);  // Ready is no refusal
}

HttpReply reply_for(StoreStatus status) {
  // Any status but Unavailable ends in the 404 below, even Done, so callers must check for success
  // before they ask.
  if (status == StoreStatus::Unavailable) return store_unavailable();
  return text_reply(404, kNotFound);
}

}  // namespace quillow::service
