// What the conversion's answers mean in HTTP: the one place that turns a
// refused conversion or a missing PNG into a status, a text and, where a
// retry helps, Retry-After. Every route that converts or serves PNGs uses it.
#pragma once

#include "service/conversion/converter.h"
#include "service/conversion/job.h"
#include "service/conversion/job_store.h"
#include "service/http/http_message.h"

namespace quillow::service {

// The refusal of a conversion that is not Done.
HttpReply reply_for(ConversionStatus status);
// The reply for a PNG that is not Ready.
HttpReply reply_for(PngStatus status);
// The reply for a job lookup that is not Done.
HttpReply reply_for(StoreStatus status);

}  // namespace quillow::service
