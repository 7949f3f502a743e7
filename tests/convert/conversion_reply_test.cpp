/*
 * Pins how a service reply becomes a job id and a list of images, and which replies are refused.
 * Each of the two tables runs through one loop: accepted bodies have their outputs compared,
 * refused ones their thrown text. The rows show that reading goes by position: jobid has to be the
 * first member, icons counts only as the last, and an image's four values are its first four
 * members in a fixed order.
 */
#include "convert/conversion_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillow {
namespace {

// Entries as "index:width x height x bit_depth", joined by spaces.
std::string describe(const std::vector<IconEntry>& entries) {
  std::string picture;
  for (const IconEntry& entry : entries) {
    // The blank goes in front of every entry but the first, so an empty list gives "", which is
    // what the rows without images expect.
    if (!picture.empty()) picture += " ";
    picture += entry.index + ":" + entry.width + "x" + entry.height + "x" + entry.bit_depth;
  }
  return picture;
}

// The two images differ in all four values, so a lost or misplaced entry shows in the described
// text.
const std::string kIcon16 = R"({"index":"0","width":"16","height":"16","bit_depth":"32"})";
const std::string kIcon32 = R"({"index":"1","width":"32","height":"32","bit_depth":"8"})";

// entries holds the expected list in the form describe gives it.
struct ReplyCase {
  const char* name;
  std::string body;
  std::string jobid;
  std::string entries;
};

const ReplyCase kReplies[] = {
    {"two_images", R"([{"jobid":"abc","icons":[)" + kIcon16 + "," + kIcon32 + "]}]", "abc",
     "0:16x16x32 1:32x32x8"},
    {"identical_entries_stay_in_order",
     R"([{"jobid":"j","icons":[)" + kIcon32 + "," + kIcon16 + "," + kIcon32 + "]}]", "j",
     "1:32x32x8 0:16x16x32 1:32x32x8"},
    {"numbers_and_words_give_their_text",
     R"([{"jobid":0042,"icons":[{"index":7,"width":true,"height":16,"bit_depth":x1}]}])", "0042",
     "7:truex16xx1"},
    {"word_jobid", R"([{"jobid":true,"icons":[]}])", "true", ""},
    {"string_jobid_is_not_unescaped", R"([{"jobid":"a\u0041\","icons":[]}])", "a\\u0041\\", ""},
    {"empty_icons", R"([{"jobid":"j","icons":[]}])", "j", ""},
    {"only_member_is_jobid", R"([{"jobid":"j"}])", "j", ""},
    {"last_member_is_not_icons", R"([{"jobid":"j","icons":[)" + kIcon16 + R"(],"extra":1}])", "j",
     ""},
    {"icons_without_a_value", R"([{"jobid":"j","icons":}])", "j", ""},
    {"icons_key_in_other_case", R"([{"jobid":"j","Icons":[)" + kIcon16 + "]}]", "j", ""},
    {"members_between_are_ignored", R"([{"jobid":"j","x":[1],"icons":[)" + kIcon16 + "]}]", "j",
     "0:16x16x32"},
    {"extra_icon_members_ignored",
     R"([{"jobid":"j","icons":[{"index":"0","width":"1","height":"2","bit_depth":"4","png":{"a":[]}}]}])",
     "j", "0:1x2x4"},
    {"later_root_elements_ignored",
     R"([{"jobid":"j","icons":[)" + kIcon16 + R"(]},{"jobid":"other"},5])", "j", "0:16x16x32"},
    {"lenient_syntax_and_trailing_text",
     "\r\n[{\"jobid\"=\"j\" \"icons\"=[" + kIcon16 + "]}] <html>", "j", "0:16x16x32"},
};

TEST(ConversionReply, ReadsJobAndImagesByPosition) {
  for (const ReplyCase& row : kReplies) {
    SCOPED_TRACE(row.name);
    // Starts with other text so that each row proves jobid is replaced, not merely left alone or
    // added to.
    std::string jobid = "stale";
    std::vector<IconEntry> entries;
    read_conversion_reply(row.body.c_str(), jobid, entries);
    EXPECT_EQ(jobid, row.jobid);
    EXPECT_EQ(describe(entries), row.entries);
  }
}

TEST(ConversionReply, AppendsToTheGivenList) {
  std::string jobid;
  std::vector<IconEntry> entries{IconEntry{"9", "1", "1", "1"}};
  read_conversion_reply((R"([{"jobid":"j","icons":[)" + kIcon16 + "]}]").c_str(), jobid, entries);
  // The earlier entry stays in front: a caller that wants only this reply's images has to pass an
  // empty list.
  EXPECT_EQ(describe(entries), "9:1x1x1 0:16x16x32");
}

// message is the exact text that read_conversion_reply is expected to throw for body.
struct BadReplyCase {
  const char* name;
  std::string body;
  const char* message;
};

// The user-facing texts; the two differ only in their first letter.
constexpr char kNotArrayText[] = "json数据错误!";
constexpr char kBadShapeText[] = "Json数据错误!";

// A root that is no array gives the first text; in the other rows the array is there and what it
// holds, or its being empty, is at fault. A gap counts as an element: in [,{"jobid":"j"}] the
// first element is null, and the good object behind it does not help. Missing values are treated
// unevenly: icons without one is accepted in kReplies, while jobid or an image's value without one
// is refused here.
const BadReplyCase kBadReplies[] = {
    {"html_page", "<html><body>502</body></html>", kNotArrayText},
    {"empty_body", "", kNotArrayText},
    {"root_is_object", R"({"jobid":"j","icons":[]})", kNotArrayText},
    {"root_is_string", R"("[{}]")", kNotArrayText},
    {"first_element_is_array", R"([[{"jobid":"j"}]])", kBadShapeText},
    {"first_element_is_string", R"(["jobid"])", kBadShapeText},
    {"first_element_is_empty_object", R"([{}])", kBadShapeText},
    {"first_element_is_null", R"([,{"jobid":"j"}])", kBadShapeText},
    {"empty_root_array", "[]", kBadShapeText},
    {"first_member_is_not_jobid", R"([{"job":"j","icons":[]}])", kBadShapeText},
    {"jobid_without_a_value", R"([{"jobid":,"icons":[]}])", kBadShapeText},
    {"jobid_is_an_object", R"([{"jobid":{"a":1},"icons":[]}])", kBadShapeText},
    {"icons_is_an_object", R"([{"jobid":"j","icons":{"index":"0"}}])", kBadShapeText},
    {"icons_is_a_string", R"([{"jobid":"j","icons":"none"}])", kBadShapeText},
    {"icon_is_not_an_object", R"([{"jobid":"j","icons":[)" + kIcon16 + R"(,"x"]}])", kBadShapeText},
    {"icon_is_null", R"([{"jobid":"j","icons":[,]}])", kBadShapeText},
    {"icon_with_three_members",
     R"([{"jobid":"j","icons":[{"index":"0","width":"1","height":"2"}]}])", kBadShapeText},
    {"icon_is_empty_object", R"([{"jobid":"j","icons":[{}]}])", kBadShapeText},
    {"icon_members_out_of_order",
     R"([{"jobid":"j","icons":[{"width":"1","index":"0","height":"2","bit_depth":"4"}]}])",
     kBadShapeText},
    {"icon_value_is_an_array",
     R"([{"jobid":"j","icons":[{"index":"0","width":[16],"height":"2","bit_depth":"4"}]}])",
     kBadShapeText},
    {"icon_value_missing",
     R"([{"jobid":"j","icons":[{"index":"0","width":"1","height":"2","bit_depth":}]}])",
     kBadShapeText},
};

TEST(ConversionReply, ShapeFaultsFailWithTheirMessageAndLeaveOutputsAlone) {
  for (const BadReplyCase& row : kBadReplies) {
    SCOPED_TRACE(row.name);
    std::string jobid = "before";
    std::vector<IconEntry> entries;
    try {
      read_conversion_reply(row.body.c_str(), jobid, entries);
      // Reached only if the call returns without throwing. It records the failure and lets the
      // remaining checks and rows run.
      ADD_FAILURE() << "no failure thrown";
    } catch (const char* message) {
      // The failure is thrown as a C string, so the characters are compared; EXPECT_EQ would
      // compare the two pointers.
      EXPECT_STREQ(message, row.message);
    }
    EXPECT_EQ(jobid, "before");
    // In icon_is_not_an_object a good image comes before the bad one, so the empty list shows that
    // no image is handed over until all of them have passed.
    EXPECT_TRUE(entries.empty());
  }
}

}  // namespace
}  // namespace quillow
