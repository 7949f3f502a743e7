// The JSON text that answers an upload, in exactly the shape the client reads
// by position: "jobid" first and "icons" last in the object, and in each
// image "index", "width", "height", "bit_depth" first and in this order, all
// values as strings.
#pragma once

#include <string>
#include <vector>

#include "service/conversion/image_summary.h"

namespace quillow::service {

// `job_id` is put in as it is: it must need no JSON escaping (make_job_id's
// hex digits do not).
std::string upload_reply_json(const std::string& job_id, const std::vector<ImageSummary>& images);

}  // namespace quillow::service
