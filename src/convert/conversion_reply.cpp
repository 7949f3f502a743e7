/*
 * Turns the reply's JSON into a job identifier and icon entries. read_conversion_reply goes from
 * the root array into its first object, and read_icon_entry calls member_text for each field at
 * its fixed position, so reordered members fail even when every key is present. Failures are
 * thrown as the header's character arrays, which a handler catches as const char*.
 */
#include "convert/conversion_reply.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "json/json_parser.h"
#include "json/json_value.h"

namespace quillow {
namespace {

// Numbers and literals pass too, so a width written as 16 without quotes is accepted.
bool carries_text(const JsonValue* value) {
  return value != nullptr && (value->kind == JsonKind::String || value->kind == JsonKind::Number ||
                              value->kind == JsonKind::Literal);
}

// The value under `key` in member `position` of `object`, which must be a
// text; anything else breaks the shape.
const std::string& member_text(const JsonValue& object, std::size_t position,
                               std::string_view key) {
  if (position >= object.item_count()) throw kReplyBadShape;
  const JsonValue* member = object.item(position);
  const JsonValue* value = member == nullptr ? nullptr : member->lookup(key);
  if (!carries_text(value)) throw kReplyBadShape;
  // The reference points into the parsed tree, so callers must copy the text while the root is
  // alive.
  return value->text;
}

IconEntry read_icon_entry(const JsonValue* icon) {
  if (icon == nullptr || icon->kind != JsonKind::Object) throw kReplyBadShape;
  return IconEntry{member_text(*icon, 0, "index"), member_text(*icon, 1, "width"),
                   member_text(*icon, 2, "height"), member_text(*icon, 3, "bit_depth")};
}

}  // namespace

void read_conversion_reply(const char* body, std::string& jobid, std::vector<IconEntry>& entries) {
  std::unique_ptr<JsonValue> root;
  parse_json_value(body, root);
  if (root == nullptr || root->kind != JsonKind::Array) throw kReplyNotArray;
  if (root->item_count() == 0) throw kReplyBadShape;

  const JsonValue* job = root->item(0);
  // The empty object has to be refused here, because item_count() - 1 below would wrap around.
  if (job == nullptr || job->kind != JsonKind::Object || job->item_count() == 0)
    throw kReplyBadShape;
  std::string read_jobid = member_text(*job, 0, "jobid");

  std::vector<IconEntry> read_entries;
  // Only the last member can hold the images; with any other key there are none.
  const JsonValue* icons = job->item(job->item_count() - 1)->lookup("icons");
  if (icons != nullptr) {
    if (icons->kind != JsonKind::Array) throw kReplyBadShape;
    read_entries.reserve(icons->item_count());
    for (std::size_t position = 0; position < icons->item_count(); ++position) {
      read_entries.push_back(read_icon_entry(icons->item(position)));
    }
  }

  // No shape check remains after this point, so a malformed third icon leaves both outputs
  // untouched although two entries were already read.
  jobid = std::move(read_jobid);
  entries.insert(entries.end(), std::make_move_iterator(read_entries.begin()),
                 std::make_move_iterator(read_entries.end()));
}

}  // namespace quillow
