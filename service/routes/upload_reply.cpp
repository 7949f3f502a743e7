#include "service/routes/upload_reply.h"

namespace quillow::service {

std::string upload_reply_json(const std::string& job_id, const std::vector<ImageSummary>& images) {
  std::string json;
  json.reserve(32 + job_id.size() + images.size() * 64);
  json += "[{\"jobid\":\"";
  json += job_id;
  json += "\",\"icons\":[";
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImageSummary& image = images[i];
    if (i != 0) json += ',';
    json += "{\"index\":\"" + std::to_string(image.index);
    json += "\",\"width\":\"" + std::to_string(image.width);
    json += "\",\"height\":\"" + std::to_string(image.height);
    json += "\",\"bit_depth\":\"" + std::to_string(image.bit_depth);
    // Last, so a reader that takes the first four members by position still
    // finds them. Captions hold no character JSON must escape.
    if (!image.group.empty()) json += "\",\"group\":\"" + image.group;
    json += "\"}";
  }
  json += "]}]";
  return json;
}

}  // namespace quillow::service
