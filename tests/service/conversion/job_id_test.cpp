/*
 * Checks that generated job ids keep the prefix they are given and vary after it, and which texts
 * count as a prefix.
 */
#include "service/conversion/job_id.h"

#include <gtest/gtest.h>

#include <set>

namespace quillow::service {
namespace {

TEST(JobId, APrefixBeginsTheIdAndTheRestStaysRandom) {
  for (std::string_view prefix : {"", "8081", "0", "abcdef01"}) {
    SCOPED_TRACE(prefix);
    std::set<std::string> tails;
    for (int i = 0; i < 50; ++i) {
      const std::string id = make_job_id(prefix);
      ASSERT_TRUE(looks_like_job_id(id)) << id;
      ASSERT_TRUE(id.starts_with(prefix)) << id;
      tails.insert(id.substr(prefix.size()));
    }
    // The set drops duplicates, so a single repeated tail would leave 49.
    EXPECT_EQ(tails.size(), 50u);
  }
}

TEST(JobId, APrefixIsOneToEightLowerCaseHexDigits) {
  // Empty text is no valid prefix here, though make_job_id above accepts it.
  const std::pair<std::string_view, bool> cases[] = {
      {"8081", true},  {"a", true},     {"0123abcd", true},   {"", false},
      {"808A", false}, {"80g1", false}, {"123456789", false}, {"80 1", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_job_id_prefix(text), valid) << text;
}

}  // namespace
}  // namespace quillow::service
