// The defaults file and the manual page are written from the option table;
// what they say must be what the service does.
#include "service/app/option_docs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "service/app/service_options.h"

namespace quillow::testing {
namespace {

service::ServiceOptions parse(const std::map<std::string, std::string>& environment) {
  const char* argv[] = {"quillow-service"};
  const auto lookup = [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  service::ServiceOptions options;
  std::string error;
  EXPECT_TRUE(service::parse_service_options(1, argv, lookup, options, error)) << error;
  return options;
}

// An operator who uncomments every line gets the service they had.
TEST(OptionDocs, DefaultsFileHoldsEveryOptionWithItsRealDefault) {
  std::map<std::string, std::string> uncommented;
  std::istringstream lines(service::defaults_file_text());
  const std::regex assignment(R"(#(QUILLOW_[A-Z_]+)=(.*))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, assignment)) uncommented[match[1]] = match[2];
  }
  for (const service::ServiceOption& option : service::service_option_table())
    EXPECT_TRUE(uncommented.contains(service::environment_variable(option.name))) << option.name;
  EXPECT_EQ(uncommented.size(), service::service_option_table().size());
  EXPECT_TRUE(parse(uncommented) == parse({}));
}

std::string_view help_of(std::string_view name) {
  for (const service::ServiceOption& option : service::service_option_table())
    if (option.name == name) return option.help;
  return {};
}

bool accepts(const std::string& flag) {
  const char* argv[] = {"quillow-service", flag.c_str()};
  service::ServiceOptions options;
  std::string error;
  return service::parse_service_options(
      2, argv, [](const char*) { return nullptr; }, options, error);
}

// The numbers the help states in its prose are the ones the service applies:
// each "at least NM" is the least value accepted, each wait the struct's.
TEST(OptionDocs, HelpStatesTheBoundsAndWaitsTheServiceApplies) {
  for (const char* name : {"decode-memory", "upload-buffer"}) {
    SCOPED_TRACE(name);
    std::smatch least;
    const std::string help(help_of(name));
    ASSERT_TRUE(std::regex_search(help, least, std::regex(R"(at least (\d+)M)")));
    const int mebibytes = std::stoi(least[1]);
    EXPECT_TRUE(accepts("--" + std::string(name) + "=" + std::to_string(mebibytes) + "M"));
    EXPECT_FALSE(accepts("--" + std::string(name) + "=" + std::to_string(mebibytes - 1) + "M"));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
      service::ConverterLimits{}.memory_budget_wait);
  EXPECT_NE(help_of("decode-memory").find("within " + std::to_string(wait.count()) + " s"),
            std::string::npos);
}

TEST(OptionDocs, ManualNamesEveryVariableAndEscapesEveryHyphen) {
  const std::string manual = service::manual_options_text();
  for (const service::ServiceOption& option : service::service_option_table()) {
    std::string variable = service::environment_variable(option.name);
    EXPECT_NE(manual.find("Environment: \\fB\\%" + variable + "\\fR"), std::string::npos)
        << variable;
  }
  // A bare hyphen prints as a hyphen, not as the minus an option is typed with.
  EXPECT_FALSE(std::regex_search(manual, std::regex(R"((^|[^\\])-)")));
  EXPECT_NE(manual.find(".BI \\-\\-job\\-ttl \" SECONDS\"\n"), std::string::npos);
}

}  // namespace
}  // namespace quillow::testing
