// POST /ico through the route table: pictures and sizes from a form, the
// .ico read back by the service's own decoder, and bad requests refused with
// a 4xx that says why.
#include "service/routes/icon_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/picture_files.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using service::HttpReply;
using service::HttpRequest;

// One part of the form that post() writes. Pictures and sizes use the same struct and differ in
// the field name and in whether a file name is given.
struct Part {
  std::string field;
  std::string file_name;  // empty for a plain field
  std::string content;
};

// Holds a route table with the icon route alone, over a real converter and memory store. The
// members are built in the order they are declared, so metrics, store and encoders must stay above
// converter, which is handed all three.
class IconRoute : public ::testing::Test {
 protected:
  IconRoute()
      : store(service::JobStoreLimits{}), encoders(1), converter(store, encoders, metrics, {}) {
    service::add_icon_route(routes, converter);
  }

  // Writes the parts in the order given, each behind its own boundary line, and ends with the
  // closing boundary. A part with an empty file_name gets no filename attribute, as a browser
  // sends a plain field. The body is cleared first, so a test can post many times.
  HttpReply post(const std::vector<Part>& parts) {
    body.clear();
    for (const Part& part : parts) {
      body += "--B\r\nContent-Disposition: form-data; name=\"" + part.field + "\"";
      if (!part.file_name.empty()) body += "; filename=\"" + part.file_name + "\"";
      body += "\r\n\r\n" + part.content + "\r\n";
    }
    body += "--B--\r\n";
    HttpRequest request{"POST", "/ico", {}, "multipart/form-data; boundary=B", body, {}};
    return routes.handle(request);
  }

  service::Metrics metrics;
  service::MemoryJobStore store;
  service::EncoderPool encoders;
  service::Converter converter;
  service::RouteTable routes;
  std::string body;
};

std::string png_picture(std::uint32_t side) {
  return service::encode_png_rgba(gradient_rgba(side, side).data(), side, side);
}

// Three bytes a pixel, all 90, give a flat grey picture. Widening `width` first keeps the product
// from overflowing 32 bits.
std::string jpeg_picture(std::uint32_t width, std::uint32_t height) {
  return jpeg_file(width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 90));
}

// Reads the .ico straight from the reply's body, so the reply must have one.
std::vector<service::IconImage> decoded(const HttpReply& reply) {
  return service::decode_icon(
      {reinterpret_cast<const std::uint8_t*>(reply.body->data()), reply.body->size()});
}

TEST_F(IconRoute, MakesAnIconOfTheSizesAskedFromEachKindOfPicture) {
  // The 32 is asked for twice and the JPEG is not square, so the request covers a repeated size
  // and a picture that does not fill its icon's shape.
  const HttpReply reply = post({{"images", "logo.png", png_picture(300)},
                                {"images", "photo.jpg", jpeg_picture(40, 30)},
                                {"images", "mark.webp", webp_file(20, 20, gradient_rgba(20, 20))},
                                {"sizes", "", "16"},
                                {"sizes", "", "32"},
                                {"sizes", "", "48"},
                                {"sizes", "", "256"},
                                {"sizes", "", "32"}});
  ASSERT_EQ(reply.status, 200u) << *reply.body;
  EXPECT_STREQ(reply.content_type, "image/vnd.microsoft.icon");
  bool named = false;
  for (const auto& [field, value] : reply.headers)
    named |= field == "Content-Disposition" && value == "attachment; filename=\"logo.ico\"";
  EXPECT_TRUE(named) << "named after the first picture";
  // Three pictures and five sizes, one of them a repeat, still give four images: one for each
  // distinct size, not one for each picture and size.
  std::vector<std::uint32_t> sides;
  for (const service::IconImage& image : decoded(reply)) sides.push_back(image.width);
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{16, 32, 48, 256}));
}

TEST_F(IconRoute, RefusesBadRequestsWithAClearClientError) {
  const Part a_size{"sizes", "", "32"};
  const Part a_picture{"images", "a.png", png_picture(32)};
  // Each row gives the status and a piece of text the reply must contain. The "broken" row keeps
  // 40 bytes of a PNG: the 8 byte signature and the 25 byte header chunk survive, so it is still
  // known as a PNG and gets 400, not the 415 of plain text.
  const struct {
    const char* name;
    std::vector<Part> parts;
    unsigned status;
    const char* says;
  } cases[] = {
      {"no picture", {a_size}, 400, "pictures"},
      {"no size", {a_picture}, 400, "sizes"},
      {"a size not offered", {a_picture, {"sizes", "", "33"}}, 400, "not one of"},
      {"not an image", {{"images", "notes.txt", "plain text"}, a_size}, 415, "not a PNG"},
      {"broken",
       {{"images", "a.png", png_picture(32).substr(0, 40)}, a_size},
       400,
       "could not be read"},
      {"huge dimensions", {{"images", "big.jpg", ""}, a_size}, 413, "4096"},
      {"too many parts", std::vector<Part>(11, a_picture), 400, "at most 10"},
  };
  // Taken by copy because the table is const and two of its rows are completed here.
  for (auto c : cases) {
    if (std::string(c.name) == "huge dimensions") {
      // The frame header says 5000 x 8; no pixels are decoded to find out.
      std::string file = jpeg_picture(8, 8);
      // Finds the baseline frame marker, starting past the two bytes that open the file. After the
      // marker come two bytes of length, one of precision and two of height, so the width is at
      // offsets 7 and 8, high byte first: 5000 is 0x1388, written as 0x13 and 0x88.
      const std::size_t frame = file.find("\xFF\xC0", 2);
      file[frame + 7] = static_cast<char>(5000 >> 8),
                   file[frame + 8] = static_cast<char>(5000 & 0xFF);
      c.parts[0].content = file;
    }
    // Eleven pictures are over the limit by themselves; the size is added so that a missing size
    // cannot be the reason for the refusal.
    if (std::string(c.name) == "too many parts") c.parts.push_back(a_size);
    const HttpReply reply = post(c.parts);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_NE(reply.body->find(c.says), std::string::npos) << c.name << ": " << *reply.body;
  }
  // Built by hand because post() always sends a multipart form.
  HttpRequest not_a_form{"POST", "/ico", {}, "application/octet-stream", "x", {}};
  EXPECT_EQ(routes.handle(not_a_form).status, 400u);
}

}  // namespace
}  // namespace quillow::testing
