// Any bytes through the lenient JSON reader: it must stop inside the text,
// keep containers within the depth limit, and build only trees whose
// members stand inside objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/json_parser.h"

namespace {

// Aborts rather than throws, so that a broken rule ends the run as a crash on the input that
// caused it.
void check(bool holds) {
  if (!holds) std::abort();
}

void check_tree(const quillow::JsonValue* root) {
  using quillow::JsonKind;
  // An explicit stack replaces recursion. Each entry pairs a value with the number of containers
  // around it, so the root starts at 0.
  std::vector<std::pair<const quillow::JsonValue*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value == nullptr) continue;
    check(value->kind != JsonKind::Member);
    if (value->kind != JsonKind::Array && value->kind != JsonKind::Object) continue;
    // With depth counted from 0, at most kMaxJsonDepth containers can stand inside one another.
    check(depth < quillow::kMaxJsonDepth);
    for (std::size_t position = 0; position < value->item_count(); ++position) {
      const quillow::JsonValue* item = value->item(position);
      if (value->kind == JsonKind::Array) {
        pending.emplace_back(item, depth + 1);
        continue;
      }
      // An array item may be null and is skipped when popped, but an object's item must be a
      // Member holding exactly one name and value.
      check(item != nullptr && item->kind == JsonKind::Member && item->entry_map().size() == 1);
      pending.emplace_back(item->entry_map().begin()->second.get(), depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* const start = text.c_str();
  // The parser gets a C string, so a zero byte in the input ends the text before `size`.
  const char* const end = start + std::strlen(start);
  std::unique_ptr<quillow::JsonValue> root;
  const char* stop = quillow::parse_json_value(start, root);
  check(stop >= start && stop <= end);
  // A value cannot come from nothing: a tree requires at least one consumed character.
  check(root == nullptr || stop > start);
  check_tree(root.get());
  return 0;
}
