// Reading a multipart/form-data upload: the boundary from the Content-Type
// value, and the content of one named field from a body held whole in memory.
// Bounded: every search is linear in the body, part headers and the number of
// parts are capped, and nothing is copied (results point into the input).
#pragma once

#include <optional>
#include <string_view>

namespace quillow::service {

// The boundary parameter of a "multipart/form-data" media type (quoted or
// not); nothing when the type is another one or the boundary is missing,
// empty or longer than the 70 characters multipart allows.
std::optional<std::string_view> form_data_boundary(std::string_view content_type);

// The bytes of the first part whose Content-Disposition names `field_name`;
// nothing when the body is not a well-formed multipart body or no part has
// that name. The view points into `body`.
std::optional<std::string_view> find_form_field(std::string_view body, std::string_view boundary,
                                                std::string_view field_name);

}  // namespace quillow::service
