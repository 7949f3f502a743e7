/*
 * Moves children into their owning node and lends values out as raw pointers.
 */
#include "json/json_value.h"

#include <utility>

namespace quillow {

void JsonValue::add_item(std::unique_ptr<JsonValue> child) { items.push_back(std::move(child)); }

void JsonValue::set_entry(std::string key, std::unique_ptr<JsonValue> value) {
  // Replacing a value destroys its old subtree.
  entries.insert_or_assign(std::move(key), std::move(value));
}

JsonValue* JsonValue::lookup(std::string_view key) const {
  // The map's std::less<> compares the view without building a string.
  const auto found = entries.find(key);
  return found == entries.end() ? nullptr : found->second.get();
}

}  // namespace quillow
