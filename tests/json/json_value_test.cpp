/*
 * Pins down how a JsonValue keeps its children: a member gives back the very object entered under
 * an exact key, and an array gives back its items by index.
 */
#include "json/json_value.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillow {
namespace {

TEST(JsonValue, LookupFindsOnlyTheExactKeyWithAValue) {
  JsonValue member(JsonKind::Member);
  auto value = std::make_unique<JsonValue>(JsonKind::Number);
  // The address is taken before the move, which leaves value null; comparing it shows that lookup
  // returns the same object, not a copy.
  const JsonValue* entered = value.get();
  member.set_entry("icons", std::move(value));
  EXPECT_EQ(member.lookup("icons"), entered);
  EXPECT_EQ(member.lookup("Icons"), nullptr);
  EXPECT_EQ(member.lookup("icons "), nullptr);

  JsonValue without_value(JsonKind::Member);
  // To lookup, a key entered with a null value looks like a key never entered.
  without_value.set_entry("icons", nullptr);
  EXPECT_EQ(without_value.lookup("icons"), nullptr);
}

TEST(JsonValue, SetEntryReplacesTheValueOfAPresentKey) {
  JsonValue member(JsonKind::Member);
  member.set_entry("k", std::make_unique<JsonValue>(JsonKind::Number));
  auto replacement = std::make_unique<JsonValue>(JsonKind::String);
  const JsonValue* second = replacement.get();
  member.set_entry("k", std::move(replacement));
  EXPECT_EQ(member.lookup("k"), second);
}

TEST(JsonValue, ItemsKeepTheirOrderAndNulls) {
  JsonValue array(JsonKind::Array);
  EXPECT_EQ(array.item_count(), 0u);
  auto first = std::make_unique<JsonValue>(JsonKind::Literal);
  const JsonValue* first_seen = first.get();
  array.add_item(std::move(first));
  // A null still takes a slot, so the count becomes 2.
  array.add_item(nullptr);
  ASSERT_EQ(array.item_count(), 2u);
  EXPECT_EQ(array.item(0), first_seen);
  EXPECT_EQ(array.item(1), nullptr);
}

}  // namespace
}  // namespace quillow
