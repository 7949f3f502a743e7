/*
 * Checks the multipart/form-data parser on small bodies held in memory, with no server running.
 * The boundary is read from a Content-Type value first; the lookups then take a boundary as an
 * argument, and the tests pass "B" to match the delimiters that the part helper writes. Refused
 * input shows up as an empty optional, which the tables keep apart from a result that is present
 * but empty.
 */
#include "service/http/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace quillow::service {
namespace {

struct BoundaryCase {
  const char* name;
  std::string content_type;
  // Empty when the header must be refused. The expected text has no quotes around it, even where
  // the header quotes it.
  std::optional<std::string> boundary;
};

TEST(Multipart, BoundaryFromContentType) {
  // The 71 x's are one more than the 70 characters the row's name allows. The media type and the
  // parameter name match in any case.
  const BoundaryCase cases[] = {
      {"client", "multipart/form-data; boundary=---------------------------25998118435350",
       "---------------------------25998118435350"},
      {"quoted_with_space", "multipart/form-data; boundary=\"a b\"", "a b"},
      {"other_parameters_and_case", "Multipart/Form-Data; charset=utf-8; BOUNDARY=xyz", "xyz"},
      {"not_form_data", "multipart/mixed; boundary=xyz", std::nullopt},
      {"no_boundary", "multipart/form-data", std::nullopt},
      {"empty_boundary", "multipart/form-data; boundary=", std::nullopt},
      {"boundary_longer_than_70", "multipart/form-data; boundary=" + std::string(71, 'x'),
       std::nullopt},
      {"not_multipart", "application/octet-stream", std::nullopt},
  };
  for (const BoundaryCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::optional<std::string_view> boundary = form_data_boundary(row.content_type);
    // Stops the whole test on a mismatch, so past this line both optionals are full or both are
    // empty, and the dereferences below are sound.
    ASSERT_EQ(boundary.has_value(), row.boundary.has_value());
    if (boundary) {
      EXPECT_EQ(*boundary, *row.boundary);
    }
  }
}

// The CRLF after the content belongs to the next delimiter, so the caller must append another part
// or "--B--". Without one the content has no end.
std::string part(const std::string& disposition, const std::string& content) {
  return "--B\r\nContent-Disposition: " + disposition + "\r\nContent-Type: image/x-icon\r\n\r\n" +
         content + "\r\n";
}

struct FieldCase {
  const char* name;
  std::string body;
  std::optional<std::string> content;
};

TEST(Multipart, FindsTheNamedFieldOrNothing) {
  // The length is given because the bytes start with a NUL, which would otherwise end the string
  // at once. The literal spells 13 bytes; the 14th is its own terminating NUL.
  const std::string icon_bytes("\0\0\1\0\r\n--Bx\r\n\"", 14);  // a delimiter look-alike inside
  const FieldCase cases[] = {
      {"client_form",
       part("form-data; name=\"files[]\"; filename=\"C:\\dir\\a.ico\"", icon_bytes) + "--B--\r\n",
       icon_bytes},
      {"second_part",
       part("form-data; name=\"title\"", "x") + part("form-data; name=\"files[]\"", "ICON") +
           "--B--\r\n",
       "ICON"},
      {"preamble_and_epilogue",
       "ignored preamble\r\n" + part("form-data; name=\"files[]\"", "ICON") + "--B--\r\nepilogue",
       "ICON"},
      {"empty_content", part("form-data; name=\"files[]\"", "") + "--B--\r\n", ""},
      {"name_only_inside_filename",
       part("form-data; name=\"other\"; filename=\"name=files[]\"", "x") + "--B--\r\n",
       std::nullopt},
      {"field_name_differs_in_case", part("form-data; name=\"FILES[]\"", "x") + "--B--\r\n",
       std::nullopt},
      {"not_form_data_disposition", part("attachment; name=\"files[]\"", "x") + "--B--\r\n",
       std::nullopt},
      {"never_closed", "--B\r\nContent-Disposition: form-data; name=\"files[]\"\r\n\r\nICON",
       std::nullopt},
      {"headers_never_end",
       "--B\r\nContent-Disposition: form-data; name=\"files[]\"\r\n" + std::string(10000, 'h'),
       std::nullopt},
      {"no_delimiter_at_all", "just bytes", std::nullopt},
      {"garbage_after_boundary", "--Bjunk\r\n\r\nICON\r\n--B--\r\n", std::nullopt},
      {"empty_body", "", std::nullopt},
  };
  for (const FieldCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::optional<std::string_view> content = find_form_field(row.body, "B", "files[]");
    ASSERT_EQ(content.has_value(), row.content.has_value());
    if (content) {
      EXPECT_EQ(*content, *row.content);
    }
  }
}

// Parts come back in body order, with "lang" left out and an empty file name where none was sent.
// Cutting 12 bytes removes the closing "--B--" line (7), the CRLF before it (2), the "C" (1) and
// the blank line ending that part's headers (2).
TEST(Multipart, FindsEveryPartOfAFieldWithItsFileName) {
  const std::string body = part("form-data; name=\"files[]\"; filename=\"C:\\dir\\a.ico\"", "A") +
                           part("form-data; name=\"lang\"", "en") +
                           part("form-data; filename=\"b.cur\"; name=\"files[]\"", "B") +
                           part("form-data; name=\"files[]\"", "C") + "--B--\r\n";
  std::optional<std::vector<FormPart>> parts = find_form_parts(body, "B", "files[]");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].file_name, "C:\\dir\\a.ico");
  EXPECT_EQ((*parts)[0].content, "A");
  EXPECT_EQ((*parts)[1].file_name, "b.cur");
  EXPECT_EQ((*parts)[1].content, "B");
  EXPECT_EQ((*parts)[2].file_name, "");
  EXPECT_EQ((*parts)[2].content, "C");

  // A body cut short is refused whole, not answered with the parts before the cut.
  EXPECT_FALSE(find_form_parts(body.substr(0, body.size() - 12), "B", "files[]").has_value());
  // A closed body without parts is valid: the result is present and holds an empty list.
  EXPECT_EQ(find_form_parts("--B--\r\n", "B", "files[]")->size(), 0u);
}

// The body is well formed and does hold the field, so the empty result comes from the bound on
// parts alone.
TEST(Multipart, StopsAfterABoundedNumberOfParts) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += part("form-data; name=\"p\"", "x");
  body += part("form-data; name=\"files[]\"", "ICON") + "--B--\r\n";
  EXPECT_FALSE(find_form_field(body, "B", "files[]").has_value());
}

}  // namespace
}  // namespace quillow::service
