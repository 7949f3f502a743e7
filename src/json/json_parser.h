// The lenient JSON reader for the conversion service's replies. It reads a
// subset of JSON plus some forms JSON does not allow, reports no errors and
// gives null where no value begins. Strings keep their bytes unescaped and
// numbers are bare runs of digits, both as text.
//
// Every reader takes the position of the first byte of its value and returns
// the position of the first byte after it. The text ends at its zero byte,
// which is never read past. Work is linear in the length of the text.
#pragma once

#include <memory>
#include <string>

#include "json/json_value.h"

namespace quillow {

// Containers nested deeper than this read as null, so no text can run the
// call stack out.
inline constexpr int kMaxJsonDepth = 200;

// Skips whitespace and reads one value into `out` (null when the byte there
// begins no value; the returned position is then that byte's). Text after
// the value is not looked at. On an allocation failure `out` stays empty.
const char* parse_json_value(const char* position, std::unique_ptr<JsonValue>& out);

// The readers that parse_json_value picks by the first byte. `depth` is the
// number of containers around the value being read.
const char* parse_json_value(const char* position, std::unique_ptr<JsonValue>& out, int depth);
// An object or array that the end of the text leaves open ends there, with
// the members or elements read so far.
const char* read_json_object(const char* position, std::unique_ptr<JsonValue>& out, int depth);
const char* read_json_array(const char* position, std::unique_ptr<JsonValue>& out, int depth);
// Steps over the byte at `position` unseen (a quotation mark, or whatever
// stands where an object key is expected) and takes every byte up to the
// next quotation mark; no escape processing. Cut short by the end of the
// text, it returns the position of the zero byte.
const char* read_json_string(const char* position, std::unique_ptr<JsonValue>& out);
const char* read_json_number(const char* position, std::unique_ptr<JsonValue>& out);
// A word of letters and digits, whatever it is (true, null, abc1).
const char* read_json_literal(const char* position, std::unique_ptr<JsonValue>& out);

// Appends the run of digits at `position` to `into`; returns the first
// position that holds no digit.
const char* read_digits(const char* position, std::string& into);

}  // namespace quillow
