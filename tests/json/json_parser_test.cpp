/*
 * Pins down a lenient JSON reader: which tree it builds, where it stops, and how it copes with
 * text that is cut off, malformed or nested very deeply. parse_json_value fills a unique_ptr and
 * returns the position it reached; describe turns the tree into a short string, so a table row can
 * state the expected tree as text. Null is an ordinary outcome, for a text with no value as well
 * as for a single element. The depth tests measure nesting with depth_of_first_path instead of a
 * picture.
 */
#include "json/json_parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quillow {
namespace {

// A compact picture of a tree: ~ null, "s" String, #digits Number, @word
// Literal, [a,b] Array, {key:value,...} Object of Members.
std::string describe(const JsonValue* value) {
  // A null pointer is a value the reader could not find. It differs from the word null in the
  // text, which is a Literal and appears as "@null".
  if (value == nullptr) return "~";
  switch (value->kind) {
    case JsonKind::String:
      return "\"" + value->text + "\"";
    case JsonKind::Number:
      return "#" + value->text;
    case JsonKind::Literal:
      return "@" + value->text;
    case JsonKind::Member:
      return "<member>";
    case JsonKind::Array:
    case JsonKind::Object:
      break;
  }
  const bool is_object = value->kind == JsonKind::Object;
  std::string picture = is_object ? "{" : "[";
  for (std::size_t position = 0; position < value->item_count(); ++position) {
    if (position > 0) picture += ",";
    const JsonValue* item = value->item(position);
    if (is_object) {
      // An object's items are Members, each with its own map of entries, so a repeated key
      // survives as two items: {"a":1,"a":2} gives {a:#1,a:#2}.
      for (const auto& [key, member_value] : item->entry_map())
        picture += key + ":" + describe(member_value.get());
    } else {
      picture += describe(item);
    }
  }
  return picture + (is_object ? "}" : "]");
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string tree;
  std::size_t stop;  // offset of the returned position
};

const ParseCase kParseCases[] = {
    {"all_four_whitespace_bytes_before_root", " \t\r\n[1,2]", "[#1,#2]", 9},
    {"line_ends_between_tokens", "[\r\n1\r\n,\n2\r\n]", "[#1,#2]", 12},
    {"comma_is_optional", "[1 2]", "[#1,#2]", 5},
    {"comma_before_bracket_adds_nothing", "[1,]", "[#1]", 4},
    {"empty_array", "[]", "[]", 2},
    {"empty_array_with_whitespace", "[ \n ]", "[]", 5},
    {"empty_object", "{}", "{}", 2},
    {"two_commas_give_a_null_element", "[1,,2]", "[#1,~,#2]", 6},
    {"number_stops_at_full_stop", "12.5", "#12", 2},
    {"minus_sign_begins_no_value", "-5", "~", 0},
    {"leading_zeros_kept", "007", "#007", 3},
    {"word_true", "true", "@true", 4},
    {"word_null", "null", "@null", 4},
    {"word_of_letters_and_digits", "abc1", "@abc1", 4},
    {"underscore_ends_a_word", "tru_e", "@tru", 3},
    {"digits_then_letters_are_two_values", "[123abc]", "[#123,@abc]", 8},
    // The backslash is an ordinary byte; the quotation mark after it ends the
    // string, and the rest is read as what follows.
    {"backslash_does_not_escape", "[\"a\\\"b\"]", "[\"a\\\",@b,\"]\"]", 8},
    {"string_cut_short_by_end_of_text", "\"abc", "\"abc\"", 4},
    {"value_missing_after_key", "{\"a\" 1}", "{a:~}", 7},
    {"any_byte_separates_key_and_value", "{\"a\"=1}", "{a:#1}", 7},
    {"comma_before_brace_adds_nothing", "{\"a\":1,\"b\":2,}", "{a:#1,b:#2}", 14},
    {"duplicate_keys_give_two_members", "{\"a\":1,\"a\":2}", "{a:#1,a:#2}", 13},
    {"text_after_root_not_read", "{\"a\":1}xyz", "{a:#1}", 7},
    {"high_bytes_copied_in_string", "\"\xC4\xE3\xBA\xC3\"", "\"\xC4\xE3\xBA\xC3\"", 6},
    {"high_byte_begins_no_value", "\xC4\xE3", "~", 0},
    {"empty_text", "", "~", 0},
    {"whitespace_only", " \r\n\t", "~", 4},
    {"nested_reply_shape", "[{\"jobid\":\"x\",\"icons\":[{\"k\":0}]}]",
     "[{jobid:\"x\",icons:[{k:#0}]}]", 33},
    // Containers the end of the text leaves open end there with what was read.
    {"open_array", "[1,2", "[#1,#2]", 4},
    {"open_array_after_comma", "[1, ", "[#1]", 4},
    {"open_object_after_value", "{\"a\":1", "{a:#1}", 6},
    {"open_object_after_key", "{\"a\"", "{a:~}", 4},
    {"open_object_inside_key", "{\"a", "{a:~}", 3},
    {"open_object_at_brace", "{", "{}", 1},
    {"open_nested", "[[1,{\"a\":[", "[[#1,{a:[]}]]", 10},
    // A byte inside an array that begins no value, and is no comma or
    // bracket, is stepped over.
    {"stray_colon_in_array", "[1:2]", "[#1,#2]", 5},
    {"stray_brace_in_array", "[}]", "[]", 3},
    {"stray_sign_in_array", "[-5, .5]", "[#5,#5]", 8},
    {"stray_high_bytes_in_array", "[\xC4\xE3 1]", "[#1]", 6},
    {"key_without_quotes_runs_to_next_quote", "{a:1}", "{:1}:~}", 5},
};

TEST(JsonParser, ReadsTextByTheLenientRules) {
  for (const ParseCase& row : kParseCases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<JsonValue> root;
    const char* stop = parse_json_value(row.text.c_str(), root);
    EXPECT_EQ(describe(root.get()), row.tree);
    // The returned pointer leads into row.text, so the distance from its start is the number of
    // bytes consumed.
    EXPECT_EQ(static_cast<std::size_t>(stop - row.text.c_str()), row.stop);
  }
}

TEST(JsonParser, ReplacesWhatOutHeld) {
  // Starts with a value in place, so a null afterwards proves that the reader cleared it; "-"
  // begins no value.
  auto root = std::make_unique<JsonValue>(JsonKind::Array);
  parse_json_value("-", root);
  EXPECT_EQ(root, nullptr);
}

// How many containers lie on the path of first children from `value` down.
int depth_of_first_path(const JsonValue* value) {
  // Walks in a loop instead of recursing. An empty container is still counted before the walk
  // stops there.
  int depth = 0;
  while (value != nullptr && (value->kind == JsonKind::Array || value->kind == JsonKind::Object)) {
    ++depth;
    if (value->item_count() == 0) break;
    value = value->item(0);
    // An object's first item is a Member and not its value. The nested texts in these tests use
    // the key "a", so that is the entry to follow.
    if (value != nullptr && value->kind == JsonKind::Member) value = value->lookup("a");
  }
  return depth;
}

TEST(JsonParser, ReadsNestingUpToTheLimit) {
  const std::string text = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  std::unique_ptr<JsonValue> root;
  const char* stop = parse_json_value(text.c_str(), root);
  EXPECT_EQ(depth_of_first_path(root.get()), kMaxJsonDepth);
  EXPECT_EQ(stop, text.c_str() + text.size());
}

TEST(JsonParser, ContainerBeyondTheLimitReadsAsNullAndIsPassedOver) {
  struct DeepCase {
    const char* name;
    std::string open, innermost, close, after;
  };
  const DeepCase cases[] = {
      // The skipped container holds brackets inside a string, which must not
      // count, and what follows it is read again.
      {"arrays", "[", "[\"]]\",[1]]", "]", ",7]"},
      {"objects", "{\"a\":", "{\"a\":\"}\"}", "}", ",\"b\":7}"},
  };
  for (const DeepCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string text;
    for (int level = 0; level < kMaxJsonDepth; ++level) text += row.open;
    text += row.innermost;
    // Starts at 1 and so writes one closing bracket fewer than were opened; the last one is part
    // of after. This puts the 7 inside the outermost container, behind the deep part.
    for (int level = 1; level < kMaxJsonDepth; ++level) text += row.close;
    text += row.after;
    std::unique_ptr<JsonValue> root;
    const char* stop = parse_json_value(text.c_str(), root);
    // The innermost container would be one level too deep. It reads as null, so the count stays
    // exactly at the limit.
    EXPECT_EQ(depth_of_first_path(root.get()), kMaxJsonDepth);
    EXPECT_EQ(stop, text.c_str() + text.size());
    // The outermost container still holds what came after the deep part.
    ASSERT_NE(root, nullptr);
    // The two items are the deep branch and the 7 behind it. If brackets within the skipped string
    // were counted, the 7 would end up elsewhere or be lost.
    ASSERT_EQ(root->item_count(), 2u);
  }
}

TEST(JsonParser, HugeNestingNeitherRecursesNorReadsPastTheEnd) {
  // The depths are far beyond the limit, so a reader that recursed for each bracket would risk
  // running out of stack. The texts are tried both unclosed and properly closed.
  const std::string texts[] = {
      std::string(200000, '['),
      std::string(200000, '[') + std::string(200000, ']'),
      std::string(100000, '{'),
      [] {
        std::string mixed;
        for (int level = 0; level < 100000; ++level) mixed += "{\"a\":[";
        return mixed;
      }(),
  };
  for (const std::string& text : texts) {
    std::unique_ptr<JsonValue> root;
    const char* stop = parse_json_value(text.c_str(), root);
    EXPECT_EQ(stop, text.c_str() + text.size());
    // An upper bound and not an equality, because the texts nest differently: in a run of opening
    // braces the second one stands where a key should begin, so the rest is read as that key and
    // the depth stays small.
    EXPECT_LE(depth_of_first_path(root.get()), kMaxJsonDepth);
  }
}

}  // namespace
}  // namespace quillow
