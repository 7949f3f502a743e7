/*
 * Builds the service's side of a conversion as plain strings. conversion_script() wraps the JSON
 * from conversion_reply_body() in http_reply(), then adds one reply per image, so a script for
 * three images holds four replies.
 */
#include "support/service_replies.h"

namespace quillow::testing {

std::string http_reply(std::string_view status, std::string_view body) {
  std::string reply = "HTTP/1.1 ";
  reply += status;
  // The length counts bytes, so PNG data with zero bytes in it is framed correctly.
  reply +=
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  reply += body;
  return reply;
}

std::string conversion_reply_body(std::string_view jobid, const std::vector<ServedImage>& images) {
  std::string body = "[{\"jobid\":\"" + std::string(jobid) + "\",\"icons\":[";
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ServedImage& image = images[i];
    if (i > 0) body += ",";
    // Values go in without JSON escaping, so they must hold no quote or backslash.
    body += "{\"index\":\"" + image.index + "\",\"width\":\"" + image.width + "\",\"height\":\"" +
            image.height + "\",\"bit_depth\":\"" + image.bit_depth + "\"}";
  }
  body += "]}]";
  return body;
}

std::vector<Reply> conversion_script(std::string_view jobid,
                                     const std::vector<ServedImage>& images) {
  std::vector<Reply> script{{http_reply("200 OK", conversion_reply_body(jobid, images))}};
  for (const ServedImage& image : images) script.push_back({http_reply("200 OK", image.png)});
  return script;
}

}  // namespace quillow::testing
