// JsonValue: one node of a parsed JSON tree, tagged with its JsonKind. The
// tree keeps the input's bytes as they are: scalars hold their text, never a
// number or boolean. An object is an ordered list of Member nodes, each with
// a one-entry map from key to value. Every node owns its children, so the
// root pointer owns the whole tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// The values are fixed: readers of the tree compare them.
enum class JsonKind : std::int32_t {
  String = 0,
  Object = 1,
  Array = 2,
  Number = 3,
  Literal = 4,
  Member = 5,
};

class JsonValue {
 public:
  explicit JsonValue(JsonKind node_kind) : kind(node_kind) {}
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;

  const JsonKind kind;
  // The bytes as written, for String, Number and Literal; empty otherwise.
  std::string text;

  // Array or Object: appends the child (null stands for an element that
  // could not be read).
  void add_item(std::unique_ptr<JsonValue> child);
  std::size_t item_count() const { return items.size(); }
  // No bounds check: the caller keeps position below item_count().
  JsonValue* item(std::size_t position) const { return items[position].get(); }

  // Member: enters the value under the key, replacing an earlier one.
  void set_entry(std::string key, std::unique_ptr<JsonValue> value);
  // Member: the value under exactly this key (byte-wise, case-sensitive), or
  // null when the key is absent or was entered without a value. The pointer
  // lives as long as the tree.
  JsonValue* lookup(std::string_view key) const;

  using EntryMap = std::map<std::string, std::unique_ptr<JsonValue>, std::less<>>;
  // Member: every key with its value (null where none was read), for readers
  // that must see keys without values.
  const EntryMap& entry_map() const { return entries; }

 private:
  std::vector<std::unique_ptr<JsonValue>> items;
  EntryMap entries;
};

}  // namespace quillow
