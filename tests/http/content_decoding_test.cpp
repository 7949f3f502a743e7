/*
 * Checks how decode_content treats a reply's body according to its Content-Encoding field. Bodies
 * are compressed on the spot, wrapped into an HttpResponse and decoded in place; the tests then
 * look at the body, its length and the failure message, if one was thrown. They cover codings that
 * are inflated, labels that leave the body alone, damaged streams and the limit on the inflated
 * size.
 */
#include "http/content_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/transport_failures.h"
#include "support/compression.h"

namespace quillow {
namespace {

using testing::compressed;
constexpr int kGzip = testing::kGzipWindow;
constexpr int kZlib = testing::kZlibWindow;
constexpr int kRawDeflate = testing::kRawDeflateWindow;

// Frames the body with a closing NUL that body_length does not count: "abc" gives a body of 4
// bytes and a length of 3. Without a coding the field is left out altogether.
HttpResponse response_with(std::optional<std::string> coding, const std::string& body) {
  HttpResponse response;
  if (coding) response.headers["Content-Encoding"] = *coding;
  response.body.assign(body.begin(), body.end());
  response.body.push_back('\0');
  response.body_length = static_cast<std::int32_t>(body.size());
  return response;
}

// Turns the thrown message into a return value, null meaning success. The response is changed in
// place, so callers inspect the same object afterwards; an exception of another type passes
// through and fails the test.
const char* decode_failure(HttpResponse& response) {
  try {
    decode_content(response);
  } catch (const char* message) {
    return message;
  }
  return nullptr;
}

const std::string kText =
    R"([{"jobid":"42","icons":[{"index":"0","width":"16","height":"16","bit_depth":"32"}]}])";

struct CodingCase {
  const char* name;
  std::optional<std::string> coding;
  std::string body;
  std::string decoded;
};

TEST(ContentDecoding, InflatesGzipAndDeflateAndKeepsEverythingElse) {
  const std::string gzip = compressed(kText, kGzip);
  // Rows that expect the body to be kept mostly carry these valid gzip bytes, so a decoder that
  // inflated them regardless of the label would be noticed.
  const CodingCase cases[] = {
      {"gzip", "gzip", gzip, kText},
      {"coding_names_ignore_letter_case_and_blanks", " GZip ", gzip, kText},
      {"x_gzip_is_gzip", "x-gzip", gzip, kText},
      {"gzip_members_one_after_another", "gzip", gzip + compressed("tail", kGzip), kText + "tail"},
      {"deflate_in_the_zlib_format", "deflate", compressed(kText, kZlib), kText},
      {"deflate_sent_bare", "deflate", compressed(kText, kRawDeflate), kText},
      {"identity_is_kept", "identity", gzip, gzip},
      {"no_field_keeps_even_gzip_bytes", std::nullopt, gzip, gzip},
      // Labels the client cannot act on leave the body as framed.
      {"charset_label_is_kept", "utf-8", kText, kText},
      {"none_is_kept", "none", kText, kText},
      {"unsupported_coding_is_kept", "br", gzip, gzip},
      {"list_of_codings_is_kept", "gzip, deflate", gzip, gzip},
      {"empty_body_has_nothing_to_inflate", "gzip", "", ""},
  };
  for (const CodingCase& row : cases) {
    SCOPED_TRACE(row.name);
    HttpResponse response = response_with(row.coding, row.body);
    const char* failure = decode_failure(response);
    ASSERT_EQ(failure, nullptr) << failure;
    ASSERT_EQ(response.body_length, static_cast<std::int32_t>(row.decoded.size()));
    // The closing NUL must still be there after inflating, one byte beyond the counted length.
    ASSERT_EQ(response.body.size(), row.decoded.size() + 1);
    EXPECT_EQ(std::string(response.body.data(), row.decoded.size()), row.decoded);
    EXPECT_EQ(response.body.back(), '\0');
  }
}

struct BadCodingCase {
  const char* name;
  std::string coding;
  std::string body;
  const char* failure;
};

TEST(ContentDecoding, BrokenStreamFailsTheReply) {
  // A gzip stream ends in 8 bytes: a 4-byte checksum, then the 4-byte inflated size. Cutting 4
  // bytes therefore loses the size, while the XXXX row overwrites the checksum alone and keeps the
  // size intact.
  const std::string gzip = compressed(kText, kGzip);
  const std::string zlib = compressed(kText, kZlib);
  const BadCodingCase cases[] = {
      {"text_that_is_not_gzip", "gzip", kText, kDecompressionFailed},
      {"truncated_gzip", "gzip", gzip.substr(0, gzip.size() - 4), kDecompressionFailed},
      {"corrupted_gzip_checksum", "gzip",
       gzip.substr(0, gzip.size() - 8) + "XXXX" + gzip.substr(gzip.size() - 4),
       kDecompressionFailed},
      {"stray_bytes_after_gzip", "gzip", gzip + "junk", kDecompressionFailed},
      {"stray_bytes_after_deflate", "deflate", zlib + "junk", kDecompressionFailed},
      {"truncated_deflate", "deflate", zlib.substr(0, zlib.size() / 2), kDecompressionFailed},
  };
  for (const BadCodingCase& row : cases) {
    SCOPED_TRACE(row.name);
    HttpResponse response = response_with(row.coding, row.body);
    // Compares the text, not the pointer; a null from a decode that wrongly succeeded counts as a
    // mismatch.
    EXPECT_STREQ(decode_failure(response), row.failure);
  }
}

TEST(ContentDecoding, InflatedSizeIsCappedAgainstCompressionBombs) {
  // Zeros shrink about a thousandfold: 64 MiB arrive as some 64 KiB.
  const std::string at_cap(kMaxBodyLength, '\0');
  HttpResponse fits = response_with("gzip", compressed(at_cap, kGzip));
  ASSERT_EQ(decode_failure(fits), nullptr);
  EXPECT_EQ(fits.body_length, static_cast<std::int32_t>(kMaxBodyLength));

  // One byte more than the body that just passed, which pins the limit as inclusive: exactly
  // kMaxBodyLength is accepted, kMaxBodyLength + 1 fails.
  HttpResponse bomb = response_with("gzip", compressed(at_cap + '\0', kGzip));
  EXPECT_STREQ(decode_failure(bomb), kDecompressionFailed);
}

}  // namespace
}  // namespace quillow
