// The page hands out the console client: the "console tool" section and the
// Windows client's ZIP, only with a public URL and the exe's file present.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/web/public_url.h"
#include "service/web/read_zip.h"
#include "service/web/web_routes.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using service::HttpReply;
using service::HttpRequest;
using service::web::kWindowsClientPath;

// Already in the spelling parse_public_url gives, because set_up hands it to the routes unparsed
// and the tests search the page and the settings file for exactly this text.
constexpr char kUrl[] = "http://icons.team.example/";
// The UTF-8 byte order mark, which both text files in the ZIP must start with.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

TEST(PublicUrl, TakesWhatTheClientsSettingsTakeInOneSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://icons.team.example/", "http://icons.team.example/"},
      {"HTTP://Icons.Team.Example", "http://icons.team.example/"},
      {"http://icons.team.example:8080/", "http://icons.team.example:8080/"},
      {"http://10.0.0.5", "http://10.0.0.5/"},
      {"http://[::1]:8081/", "http://[::1]:8081/"},
      {"http://[2001:DB8::5]/", "http://[2001:db8::5]/"},
      {"https://icons.team.example/", nullptr},  // the client speaks plain HTTP only
      {"icons.team.example", nullptr},
      {"http://", nullptr},
      {"http://icons.team.example/path/", nullptr},
      {"http://icons.team.example/?x=1", nullptr},
      {"http://user@icons.team.example/", nullptr},
      {"http://icons.team.example:0/", nullptr},
      {"http://icons.team.example:65536/", nullptr},
      {"http://icons.team.example:/", nullptr},
      {"http://-icons.example/", nullptr},
      {"http://icons..example/", nullptr},
      {"http://icons example/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[not-v6]/", nullptr},
      {"http://icons.example/\"><script>", nullptr},
  };
  for (const auto& [text, spelled] : cases) {
    SCOPED_TRACE(text);
    std::optional<std::string> url = service::web::parse_public_url(text);
    if (spelled == nullptr) {
      EXPECT_FALSE(url.has_value());
    } else {
      EXPECT_EQ(url.value_or("(refused)"), spelled);
    }
  }
}

// Gives the first field with exactly this name, case included. The result is a view that can point
// into `reply`, so the reply must stay alive while it is used; a caller that needs it longer
// copies it, as the ETag test does.
std::optional<std::string_view> header(const HttpReply& reply, std::string_view name) {
  for (const auto& [field, value] : reply.headers)
    if (field == name) return std::string_view(value);
  return std::nullopt;
}

// The web routes as add_web_routes sets them up for `options`, with a fake
// exe in a temporary folder.
class ConsoleClientRoutes : public ::testing::Test {
 protected:
  // The fake exe exists before any route is set up, so a test that wants it gone has to remove it
  // or pass another path.
  ConsoleClientRoutes()
      : exe(folder.write_file("windows/quillow.exe", "MZ first build")),
        store({600s, 64 << 20}),
        encoders(1),
        converter(store, encoders, metrics, {}) {}

  // Left to the test body because the public URL differs from test to test. It has to run before
  // get(), which asks the table filled here.
  void set_up(std::optional<std::string> public_url) {
    service::web::add_web_routes(routes, converter, {std::move(public_url), exe.string()});
  }

  // Puts a GET straight to the route table, without a socket. Path and headers are views, so their
  // text must live until handle returns.
  HttpReply get(std::string_view path,
                std::vector<std::pair<std::string_view, std::string_view>> headers = {}) {
    return routes.handle(HttpRequest{"GET", path, {}, {}, {}, std::move(headers)});
  }

  // The order of these members matters: exe is made by folder, and converter is built from store,
  // encoders and metrics, so they must come before it. Destruction runs the other way, and routes
  // goes before the converter it was set up with.
  TempDir folder;
  std::filesystem::path exe;
  service::Metrics metrics;
  service::MemoryJobStore store;
  service::EncoderPool encoders;
  service::Converter converter;
  service::RouteTable routes;
};

// Takes away one condition at a time: first the exe is there without a URL, then a URL is given
// with a path where no file was written.
TEST_F(ConsoleClientRoutes, WithoutAPublicUrlOrTheExeThereIsNoSectionAndNoDownload) {
  set_up(std::nullopt);
  EXPECT_EQ(get("/").body->find("console-tool"), std::string::npos);
  EXPECT_EQ(get(kWindowsClientPath).status, 404u);

  // A table of its own keeps these routes apart from the ones set_up has already put into the
  // fixture's table.
  service::RouteTable other;
  service::web::add_web_routes(other, converter, {kUrl, (folder.path() / "missing.exe").string()});
  EXPECT_EQ(other.handle(HttpRequest{"GET", "/", {}, {}, {}, {}}).body->find("console-tool"),
            std::string::npos);
  EXPECT_EQ(other.handle(HttpRequest{"GET", kWindowsClientPath, {}, {}, {}, {}}).status, 404u);
}

TEST_F(ConsoleClientRoutes, PageShowsTheSectionAndTheZipHoldsTheFolderPointedAtThePublicUrl) {
  set_up(kUrl);
  // Copied, because the temporary reply may be the last owner of the body and is gone after this
  // line.
  const std::string page = *get("/").body;
  EXPECT_NE(page.find("id=\"console-tool\""), std::string::npos);
  EXPECT_NE(page.find(std::string("href=\"") + kWindowsClientPath + "\""), std::string::npos);
  EXPECT_NE(page.find(std::string("QUILLOW_SERVICE=") + kUrl), std::string::npos);
  EXPECT_NE(page.find(std::string("[service]\nurl = ") + kUrl), std::string::npos);

  // A request's Host never names the service.
  HttpReply reply = get(kWindowsClientPath, {{"Host", "attacker.example"}});
  ASSERT_EQ(reply.status, 200u);
  EXPECT_STREQ(reply.content_type, "application/zip");
  EXPECT_EQ(header(reply, "Content-Disposition").value_or(""),
            "attachment; filename=\"quillow-windows.zip\"");
  std::optional<std::map<std::string, std::string>> entries = unzip(*reply.body);
  ASSERT_TRUE(entries);
  // The count and the three at() lookups together fix the archive's list of files: an extra entry
  // breaks the count, and at() throws when a name is not there.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(entries->at("quillow/quillow.exe"), "MZ first build");
  const std::string& settings = entries->at("quillow/quillow.ini");
  EXPECT_TRUE(settings.starts_with(kByteOrderMark));
  // The line ends around the match show that the heading starts its own line and that nothing
  // follows the URL on its line.
  EXPECT_NE(settings.find(std::string("\r\n[service]\r\nurl = ") + kUrl + "\r\n"),
            std::string::npos);
  EXPECT_EQ(settings.find("attacker"), std::string::npos);
  const std::string& readme = entries->at("quillow/README.txt");
  EXPECT_TRUE(readme.starts_with(kByteOrderMark));
  // The Chinese phrase means the same as the English one below, so the readme must explain the
  // change in both languages.
  EXPECT_NE(readme.find("更换服务"), std::string::npos);
  EXPECT_NE(readme.find("Changing the service"), std::string::npos);
  // Counts line feeds without a carriage return before them: "a\r\nb\n" would give 1. Testing at
  // == 0 first keeps readme[at - 1] inside the text.
  std::size_t bare = 0;
  for (std::size_t at = readme.find('\n'); at != std::string::npos; at = readme.find('\n', at + 1))
    bare += at == 0 || readme[at - 1] != '\r';
  EXPECT_EQ(bare, 0u) << "line ends without CR";
}

TEST_F(ConsoleClientRoutes, OneCopyForEveryoneTaggedByContentAndRebuiltWhenTheExeChanges) {
  set_up(kUrl);
  HttpReply first = get(kWindowsClientPath);
  HttpReply second = get(kWindowsClientPath);
  // Compares addresses, not contents. Both replies are still held, so equal addresses mean one
  // shared body.
  EXPECT_EQ(first.body.get(), second.body.get()) << "each request got its own copy";
  const std::string etag(header(first, "ETag").value_or(""));
  // Without this stop, two replies that both lack a tag would pass the comparison below.
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(header(second, "ETag").value_or(""), etag);

  // Four forms that must all match: the bare tag, a list that holds it, its weak form, and the
  // star that stands for any current copy. HTTP compares If-None-Match weakly, so the W/ prefix
  // makes no difference.
  for (std::string asked : {etag, "\"other\", " + etag, "W/" + etag, std::string("*")}) {
    SCOPED_TRACE(asked);
    HttpReply unchanged = get(kWindowsClientPath, {{"If-None-Match", asked}});
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_TRUE(!unchanged.body || unchanged.body->empty());
    EXPECT_EQ(header(unchanged, "ETag").value_or(""), etag);
  }
  EXPECT_EQ(get(kWindowsClientPath, {{"If-None-Match", "\"other\""}}).status, 200u);

  // An upgrade of the package replaces the file: the next request gets the new exe.
  std::filesystem::remove(exe);
  // The new text is 23 bytes against 14, so the file's size changes too and the swap can be
  // noticed even if both writes get the same file time.
  folder.write_file("windows/quillow.exe", "MZ second build, longer");
  HttpReply upgraded = get(kWindowsClientPath, {{"If-None-Match", etag}});
  ASSERT_EQ(upgraded.status, 200u);
  // Falling back to the old tag makes an absent header fail as well, since the two would then be
  // equal.
  EXPECT_NE(header(upgraded, "ETag").value_or(etag), etag);
  EXPECT_EQ(unzip(*upgraded.body)->at("quillow/quillow.exe"), "MZ second build, longer");

  // The table was set up while the exe existed, so the section and the download must follow the
  // file's presence at the time of the request.
  std::filesystem::remove(exe);
  EXPECT_EQ(get(kWindowsClientPath).status, 404u);
  EXPECT_EQ(get("/").body->find("console-tool"), std::string::npos);
}

}  // namespace
}  // namespace quillow::testing
