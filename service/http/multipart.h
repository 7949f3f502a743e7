// Reading a multipart/form-data upload: the boundary from the Content-Type
// value, and the content of one named field from a body held whole in memory.
// Bounded: every search is linear in the body, part headers and the number of
// parts are capped, and nothing is copied (results point into the input).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quillow::service {

// The boundary parameter of a "multipart/form-data" media type (quoted or
// not); nothing when the type is another one or the boundary is missing,
// empty or longer than the 70 characters multipart allows.
std::optional<std::string_view> form_data_boundary(std::string_view content_type);

// One part of a form: its field name, the file name a browser sent with it
// (as sent, maybe a whole path, empty when none) and its bytes. The views
// point into the body.
struct FormPart {
  std::string_view name;
  std::string_view file_name;
  std::string_view content;
};

// The bytes of the first part whose Content-Disposition names `field_name`;
// nothing when the body is not a well-formed multipart body or no part has
// that name. The view points into `body`.
std::optional<std::string_view> find_form_field(std::string_view body, std::string_view boundary,
                                                std::string_view field_name);

// True when a part whose headers are all in `body_start` (the first bytes of
// a body still arriving) has content beginning with `prefix`. Cheap: it
// looks at the bytes right after each part's headers only.
bool has_part_beginning_with(std::string_view body_start, std::string_view boundary,
                             std::string_view prefix);

// Every part named `field_name`, in order (at most the parts a body may
// hold); nothing when the body is not a well-formed multipart body.
std::optional<std::vector<FormPart>> find_form_parts(std::string_view body,
                                                     std::string_view boundary,
                                                     std::string_view field_name);

}  // namespace quillow::service
