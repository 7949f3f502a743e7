#include "json/json_parser.h"

#include <cstddef>
#include <utility>

namespace quillow {
namespace {

// Byte classes by explicit ranges: <cctype> follows the locale the program
// sets for its console, and the reply's syntax must not.
bool is_whitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}
bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool is_letter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }
bool is_letter_or_digit(char byte) { return is_letter(byte) || is_digit(byte); }

bool begins_value(char byte) {
  return byte == '{' || byte == '[' || byte == '"' || is_digit(byte) || is_letter(byte);
}

const char* skip_whitespace(const char* position) {
  while (is_whitespace(*position)) ++position;
  return position;
}

// Steps over a container that lies too deep to be read, without recursing:
// brackets and braces are counted as one kind, and quoted runs are passed
// over the way the string reader reads them.
const char* skip_container(const char* position) {
  std::size_t open_count = 0;
  while (*position != '\0') {
    const char byte = *position++;
    if (byte == '"') {
      while (*position != '\0' && *position != '"') ++position;
      if (*position == '"') ++position;
    } else if (byte == '[' || byte == '{') {
      ++open_count;
    } else if ((byte == ']' || byte == '}') && --open_count == 0) {
      break;
    }
  }
  return position;
}

}  // namespace

const char* parse_json_value(const char* position, std::unique_ptr<JsonValue>& out) {
  // Built apart from `out`, so an allocation failure hands over nothing.
  std::unique_ptr<JsonValue> root;
  const char* after = parse_json_value(position, root, 0);
  out = std::move(root);
  return after;
}

const char* parse_json_value(const char* position, std::unique_ptr<JsonValue>& out, int depth) {
  position = skip_whitespace(position);
  const char byte = *position;
  if ((byte == '{' || byte == '[') && depth >= kMaxJsonDepth) {
    out = nullptr;
    return skip_container(position);
  }
  if (byte == '{') return read_json_object(position, out, depth);
  if (byte == '[') return read_json_array(position, out, depth);
  if (byte == '"') return read_json_string(position, out);
  if (is_digit(byte)) return read_json_number(position, out);
  if (is_letter(byte)) return read_json_literal(position, out);
  out = nullptr;
  return position;
}

const char* read_json_object(const char* position, std::unique_ptr<JsonValue>& out, int depth) {
  out = std::make_unique<JsonValue>(JsonKind::Object);
  JsonValue& object = *out;
  position = skip_whitespace(position + 1);
  while (*position != '}') {
    if (*position == '\0') return position;
    auto member = std::make_unique<JsonValue>(JsonKind::Member);
    std::unique_ptr<JsonValue> key;
    position = skip_whitespace(read_json_string(position, key));
    // The separator after the key is stepped over unseen (a colon when the
    // text is well formed).
    if (*position != '\0') ++position;
    std::unique_ptr<JsonValue> value;
    position = skip_whitespace(parse_json_value(position, value, depth + 1));
    member->set_entry(std::move(key->text), std::move(value));
    object.add_item(std::move(member));
    if (*position == ',') position = skip_whitespace(position + 1);
  }
  return position + 1;
}

const char* read_json_array(const char* position, std::unique_ptr<JsonValue>& out, int depth) {
  out = std::make_unique<JsonValue>(JsonKind::Array);
  JsonValue& array = *out;
  position = skip_whitespace(position + 1);
  while (*position != ']') {
    if (*position == '\0') return position;
    // A stray byte (a colon, a brace, a sign) would otherwise be read again
    // and again as the start of the next element.
    if (!begins_value(*position) && *position != ',') {
      position = skip_whitespace(position + 1);
      continue;
    }
    // At a comma no value begins: two commas in a row give a null element.
    std::unique_ptr<JsonValue> element;
    position = skip_whitespace(parse_json_value(position, element, depth + 1));
    array.add_item(std::move(element));
    if (*position == ',') position = skip_whitespace(position + 1);
  }
  return position + 1;
}

const char* read_json_string(const char* position, std::unique_ptr<JsonValue>& out) {
  out = std::make_unique<JsonValue>(JsonKind::String);
  if (*position == '\0') return position;
  const char* const start = ++position;
  while (*position != '\0' && *position != '"') ++position;
  out->text.append(start, static_cast<std::size_t>(position - start));
  return *position == '"' ? position + 1 : position;
}

const char* read_json_number(const char* position, std::unique_ptr<JsonValue>& out) {
  out = std::make_unique<JsonValue>(JsonKind::Number);
  return read_digits(position, out->text);
}

const char* read_json_literal(const char* position, std::unique_ptr<JsonValue>& out) {
  out = std::make_unique<JsonValue>(JsonKind::Literal);
  const char* const start = position;
  while (is_letter_or_digit(*position)) ++position;
  out->text.append(start, static_cast<std::size_t>(position - start));
  return position;
}

const char* read_digits(const char* position, std::string& into) {
  const char* const start = position;
  while (is_digit(*position)) ++position;
  into.append(start, static_cast<std::size_t>(position - start));
  return position;
}

}  // namespace quillow
