/*
 * Exercises the conversion and page routes, mostly by handing requests straight to a route table
 * and inspecting the reply, with no network between. The fixture puts one converter and one store
 * behind that table, so a job made by an upload or a form post can be read back by later requests,
 * and moving the fixture's clock forward expires it. Archives are checked against the bytes the
 * image route gives for the same job. One test goes through a running server instead, and the last
 * two call the language and file name helpers directly.
 */
#include "service/web/web_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "service/web/file_names.h"
#include "service/web/page_texts.h"
#include "service/web/read_zip.h"
#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using service::HttpReply;
using service::HttpRequest;

// The routes over a store whose clock the test moves.
class WebRoutes : public ::testing::Test {
 protected:
  // Jobs live for 600 seconds of the fixture's own time: the store's clock returns `now`, which
  // stands still until a test adds to it, so expiry needs no sleeping.
  WebRoutes()
      : store({600s, 64 << 20}, [this] { return now; }),
        encoders(1),
        converter(store, encoders, metrics, {}) {
    // Both sets of routes share one table and one converter, which is why a job uploaded through
    // the first can be zipped through the second.
    service::add_conversion_routes(routes, converter);
    service::web::add_web_routes(routes, converter);
  }

  // The query is a list of pairs and not a map, so a key may repeat and its order is kept; the
  // request for several jobs at once depends on both.
  HttpReply get(std::string_view path, std::vector<std::pair<std::string, std::string>> query,
                std::vector<std::pair<std::string_view, std::string_view>> headers = {}) {
    HttpRequest request{"GET", path, std::move(query), {}, {}, std::move(headers)};
    return routes.handle(request);
  }

  // Names are written between the quotes as they are, so a name holding a quote or a line break
  // would change the form itself. The body is a fixture member and outlives the call, until the
  // next post_form rebuilds it.
  HttpReply post_form(std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    body.clear();
    for (const auto& [name, bytes] : files) {
      body += "--B\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" + name +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    }
    // Written even when there are no files, which leaves a form that is closed properly but has no
    // parts.
    body += "--B--\r\n";
    HttpRequest request{"POST", path, {}, "multipart/form-data; boundary=B", body, {}};
    return routes.handle(request);
  }

  // Uploads `icon` through the upload route and returns the job id.
  std::string upload(const std::string& icon) {
    const std::string request_body =
        "--B\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.ico\"\r\n\r\n" +
        icon + "\r\n--B--\r\n";
    HttpRequest request{
        "POST", "/cgi-bin/upload.pl", {}, "multipart/form-data; boundary=B", request_body, {}};
    HttpReply reply = routes.handle(request);
    // The id is the first run of 32 hex digits in the reply. If there is none, the result is an
    // empty string, so a failed upload shows up as an id of length 0.
    std::smatch match;
    std::regex_search(*reply.body, match, std::regex("[0-9a-f]{32}"));
    return match.str();
  }

  // Fetches the image through its route, so archives are compared with what a client gets when
  // downloading one image at a time.
  std::string png(const std::string& job_id, unsigned index) {
    return *get("/png.php", {{"i", std::to_string(index)}, {"j", job_id}}).body;
  }

  // Declared before the store, whose clock reads it: members are built in this order and destroyed
  // in reverse. The converter likewise comes after the store, encoders and metrics it is built
  // from.
  std::chrono::steady_clock::time_point now{};
  service::Metrics metrics;
  service::MemoryJobStore store;
  service::EncoderPool encoders;
  service::Converter converter;
  service::RouteTable routes;
  std::string body;
};

// Compares names exactly, case included, and returns the first match. The view does not own its
// characters, so the reply has to be kept while the result is in use.
std::optional<std::string_view> header(const HttpReply& reply, std::string_view name) {
  for (const auto& [field, value] : reply.headers) {
    if (field == name) return std::string_view(value);
  }
  return std::nullopt;
}

TEST_F(WebRoutes, ZipHoldsEveryPngOfTheJobUnderTheConsoleToolsNames) {
  // Two images of one size and depth: the second needs another name.
  std::vector<IcoEntry> entries = {entry_for(bitmap_from_rgba(16, 16, gradient_rgba(16, 16))),
                                   entry_for(bitmap_from_rgba(32, 32, gradient_rgba(32, 32))),
                                   entry_for(bitmap_from_rgba(16, 16, gradient_rgba(16, 16)))};
  entries[2].bytes[60] ^= 0x55;  // other pixels, so not one shared image
  const std::string job_id = upload(icon_file_bytes(entries));
  // Stops here if the upload failed, before an empty id turns into a puzzling 404 below.
  ASSERT_EQ(job_id.size(), 32u);

  HttpReply reply = get("/zip", {{"j", job_id}, {"name", "C:\\icons\\ä.ico"}});
  ASSERT_EQ(reply.status, 200u);
  EXPECT_STREQ(reply.content_type, "application/zip");
  // The folders are dropped from the name. The letter ä is two bytes in UTF-8, C3 A4: the plain
  // filename replaces each with an underscore, and filename* carries them percent-encoded.
  EXPECT_EQ(header(reply, "Content-Disposition"),
            "attachment; filename=\"__.ico.zip\"; filename*=UTF-8''%C3%A4.ico.zip");
  ASSERT_TRUE(reply.stream);  // read from the stored PNGs as the connection takes it
  std::string archive(reply.stream->size(), '\0');
  ASSERT_EQ(reply.stream->read(0, archive.data(), archive.size()), archive.size());
  std::optional<std::map<std::string, std::string>> files = unzip(archive);
  ASSERT_TRUE(files.has_value());
  const std::map<std::string, std::string> expected = {{"ä.ico_16x16_32bit.png", png(job_id, 0)},
                                                       {"ä.ico_32x32_32bit.png", png(job_id, 1)},
                                                       {"ä.ico_16x16_32bit-2.png", png(job_id, 2)}};
  EXPECT_EQ(*files, expected);
  // Guards the comparison above: if both 16x16 images were equal, two swapped names would go
  // unnoticed.
  EXPECT_NE(expected.at("ä.ico_16x16_32bit.png"), expected.at("ä.ico_16x16_32bit-2.png"));
}

// The page's "download all": a folder per file, named after it, a second
// file of the same name in a folder of its own.
TEST_F(WebRoutes, ZipOfAllHoldsAFolderPerFile) {
  const std::string first = upload(gradient_icon({16, 32}));
  const std::string second = upload(gradient_icon({48}));
  const std::string third = upload(gradient_icon({16}));
  // Each name belongs to the job at the same position. "dir/b.ico" loses its folder, and the
  // second a.ico gets the folder a.ico-2 while the file inside keeps its plain name.
  HttpReply reply = get("/zip/all", {{"j", first},
                                     {"name", "a.ico"},
                                     {"j", second},
                                     {"name", "dir/b.ico"},
                                     {"j", third},
                                     {"name", "a.ico"}});
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(header(reply, "Content-Disposition"),
            "attachment; filename=\"icons.zip\"; filename*=UTF-8''icons.zip");
  const std::map<std::string, std::string> expected = {
      {"a.ico/a.ico_16x16_32bit.png", png(first, 0)},
      {"a.ico/a.ico_32x32_32bit.png", png(first, 1)},
      {"b.ico/b.ico_48x48_32bit.png", png(second, 0)},
      {"a.ico-2/a.ico_16x16_32bit.png", png(third, 0)}};
  ASSERT_TRUE(reply.stream);
  std::string archive(reply.stream->size(), '\0');
  ASSERT_EQ(reply.stream->read(0, archive.data(), archive.size()), archive.size());
  EXPECT_EQ(unzip(archive), expected);

  EXPECT_EQ(get("/zip/all", {}).status, 404u);
  // One unknown job fails the whole request; it is not left out of an otherwise good archive.
  EXPECT_EQ(get("/zip/all", {{"j", first}, {"j", std::string(32, 'f')}}).status, 404u);
  // The job repeated here exists, so it is the number of jobs that brings the 414 and not a failed
  // lookup.
  std::vector<std::pair<std::string, std::string>> too_many(101, {"j", first});
  EXPECT_EQ(get("/zip/all", too_many).status, 414u);
}

TEST_F(WebRoutes, ZipOfAnExpiredUnknownOrMalformedJobIsNotFound) {
  const std::string job_id = upload(gradient_icon({16}));
  EXPECT_EQ(get("/zip", {{"j", job_id}, {"name", "a.ico"}}).status, 200u);
  // One second past the 600 the store allows. The 200 just before shows that the job was there, so
  // only its age can explain the 404.
  now += 601s;
  EXPECT_EQ(get("/zip", {{"j", job_id}, {"name", "a.ico"}}).status, 404u);
  EXPECT_EQ(get("/zip", {{"j", std::string(32, '0')}}).status, 404u);
  EXPECT_EQ(get("/zip", {{"j", "../../etc/passwd"}}).status, 404u);
  EXPECT_EQ(get("/zip", {}).status, 404u);
}

TEST_F(WebRoutes, FormPostAnswersThePageWithEachFileEscaped) {
  const std::string hostile = "<img src=x onerror=alert(1)>&'.ico";
  HttpReply reply =
      post_form("/convert", {{hostile, gradient_icon({16, 48})}, {"notes.txt", "not an icon"}});
  ASSERT_EQ(reply.status, 200u);
  EXPECT_STREQ(reply.content_type, "text/html; charset=utf-8");
  const std::string& page = *reply.body;
  // The name must not appear as markup anywhere in the page; the checks below find it escaped both
  // as heading text and inside an attribute.
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(page.find("<h2>&lt;img src=x onerror=alert(1)&gt;&amp;&#39;.ico</h2>"),
            std::string::npos);
  EXPECT_NE(page.find("data-width=\"48\" data-height=\"48\" data-bit-depth=\"32\""),
            std::string::npos);
  EXPECT_NE(
      page.find("download=\"&lt;img src=x onerror=alert(1)&gt;&amp;&#39;.ico_16x16_32bit.png\""),
      std::string::npos);
  // The non-icon gets its alert, and the icon before it still converted.
  EXPECT_NE(page.find("<h2>notes.txt</h2></summary><p class=\"error\" role=\"alert\""),
            std::string::npos);
  // Two files were sent; the icon gives two images, 16 and 48 wide, and the text file is the one
  // failure.
  EXPECT_NE(page.find("data-files=\"2\" data-images=\"2\" data-failures=\"1\""), std::string::npos);
  std::smatch match;
  // The ampersand in the link is itself escaped, hence &amp; in the pattern. Index 1 is the icon's
  // second image, so the PNG must be 48 wide.
  ASSERT_TRUE(std::regex_search(page, match, std::regex("png\\.php\\?i=1&amp;j=([0-9a-f]{32})")));
  EXPECT_EQ(decode_png(png(match[1], 1))->width, 48u);

  // An empty name with no content is what a browser sends when the form is submitted with no file
  // chosen.
  EXPECT_NE(post_form("/convert", {{"", ""}}).body->find("data-text=\"no_files\""),
            std::string::npos);
  EXPECT_EQ(post_form("/convert", {}).status, 200u);
}

// Without script every file is held to the limit of one upload on its own,
// and even a refused form is answered with the page in its language.
TEST_F(WebRoutes, FormPostRefusesEachOversizedFileBesideTheOthers) {
  // One byte over the limit, the smallest size that must be refused.
  const std::string oversized(service::web::WebOptions{}.max_file_bytes + 1, 'x');
  // A program is held to the programs' cap instead: 3 MB of library converts.
  std::string program =
      quillow::testing::TempDir::read_file(std::filesystem::path(__FILE__).parent_path() /
                                           "../../../examples/programs/sample-icons-32.dll");
  // Zero bytes bring the program to 3,000,000, above the 2,097,152 bytes (2 MiB) that apply to
  // big.ico.
  program.resize(3'000'000, '\0');
  HttpReply reply = post_form(
      "/convert", {{"big.ico", oversized}, {"ok.ico", gradient_icon({16})}, {"lib.dll", program}});
  EXPECT_NE(reply.body->find("data-file=\"lib.dll\" data-job="), std::string::npos);
  // The page as a whole succeeds; the 413 belongs to one file and is given in that file's
  // data-status.
  ASSERT_EQ(reply.status, 200u);
  EXPECT_NE(reply.body->find("<h2>big.ico</h2></summary><p class=\"error\" role=\"alert\" "
                             "data-text=\"error_too_large\" data-status=\"413\" data-limit=\"2\">"
                             "This file is over the limit of 2 MiB per file."),
            std::string::npos);
  EXPECT_NE(reply.body->find("data-file=\"ok.ico\" data-job="), std::string::npos);

  // The body cannot be read as a form, so the language has to come from the query.
  HttpRequest not_multipart{"POST", "/convert", {{"lang", "zh"}}, "text/plain", "files[]=x", {}};
  HttpReply refused = routes.handle(not_multipart);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_STREQ(refused.content_type, "text/html; charset=utf-8");
  EXPECT_NE(refused.body->find("无法读取表单"), std::string::npos);
}

TEST_F(WebRoutes, PageAndAssetsCarryTheSecurityAndCacheHeaders) {
  // The page is not offered in German, so the choice falls to zh-CN at 0.8, ahead of English at
  // 0.5.
  HttpReply page = get("/", {}, {{"accept-language", "de-DE, zh-CN;q=0.8, en;q=0.5"}});
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.body->find("<html lang=\"zh\">"), std::string::npos);
  EXPECT_NE(page.body->find("data-lang=\"zh\" aria-current=\"true\""), std::string::npos);
  EXPECT_NE(page.body->find("data-lang=\"en\" aria-current=\"false\""), std::string::npos);
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*page.body, match, std::regex("/assets/page-[0-9a-f]{16}\\.js")));
  HttpReply script = get(match.str(), {});
  ASSERT_EQ(script.status, 200u);
  EXPECT_STREQ(script.content_type, "text/javascript; charset=utf-8");
  // A year in seconds. The page is never stored and names the script's address afresh, so long
  // caching holds up as long as changed content gets a new name.
  EXPECT_EQ(header(script, "Cache-Control"), "public, max-age=31536000, immutable");
  for (const HttpReply* reply : {&page, &script}) {
    std::optional<std::string_view> policy = header(*reply, "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    EXPECT_NE(policy->find("default-src 'self'"), std::string_view::npos);
    EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string_view::npos);
    EXPECT_EQ(policy->find("unsafe-inline"), std::string_view::npos);
    EXPECT_EQ(header(*reply, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(*reply, "Referrer-Policy"), "no-referrer");
  }
  // A name of the right shape with other digits is not answered with the current script.
  EXPECT_EQ(get("/assets/page-0000000000000000.js", {}).status, 404u);
}

// Covers what the fixture skips: a header name sent in capitals must still reach the language
// choice, and the reply's own headers must be written to the connection.
TEST(WebPage, ServerPassesRequestHeadersAndSendsTheReplysOwn) {
  RunningService service;
  RawResponse reply = http_exchange(
      service.port(),
      "GET / HTTP/1.1\r\nHost: localhost\r\nACCEPT-LANGUAGE: zh-CN\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find("<html lang=\"zh\">"), std::string::npos);
  EXPECT_NE(reply.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(reply.head.find("\r\nContent-Security-Policy: default-src 'self'"), std::string::npos);
}

TEST(WebPage, LanguageFromTheQueryThenAcceptLanguage) {
  using service::web::Language;
  struct Case {
    const char* name;
    std::optional<std::string_view> asked;
    std::optional<std::string_view> accept_language;
    Language expected;
  };
  // Language tags match regardless of region or case, so EN-gb counts as English. A weight of q=0
  // means not acceptable, which rules out zh although it is listed first.
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, Language::English},
      {"region_tag", std::nullopt, "zh-CN,zh;q=0.9,en;q=0.8", Language::Chinese},
      {"first_spoken_wins", std::nullopt, "fr, EN-gb;q=0.9, zh;q=0.8", Language::English},
      {"refused_is_skipped", std::nullopt, "zh;q=0, en", Language::English},
      {"query_overrides", "zh", "en-US", Language::Chinese},
      {"unknown_query_falls_back", "klingon", "zh-TW", Language::Chinese},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(service::web::choose_language(row.asked, row.accept_language), row.expected);
  }
}

TEST(WebPage, SafeFileNames) {
  struct Case {
    const char* name;
    std::string sent;
    std::string expected;
  };
  // In broken_utf8, C3 lacks its following byte and becomes one underscore, while ED A0 80 encodes
  // a surrogate and becomes three. The limit is 200 bytes: after 199 letters the three-byte 图
  // would end at 202, so it is dropped whole and 199 remain.
  const Case cases[] = {
      {"plain", "a.ico", "a.ico"},
      {"windows_path", "C:\\icons\\a.ico", "a.ico"},
      {"posix_path", "../../a.ico", "a.ico"},
      {"utf8_kept", "图标.ico", "图标.ico"},
      {"control_bytes", "a\r\nSet-Cookie: x.ico", "a__Set-Cookie: x.ico"},
      {"broken_utf8", "a\xC3(\xED\xA0\x80.ico", "a_(___.ico"},
      {"nothing_left", "dir/", "icon"},
      {"dot_dot", "..", "icon"},
      {"long", std::string(300, 'x'), std::string(200, 'x')},
      {"long_cut_between_characters", std::string(199, 'x') + "图", std::string(199, 'x')},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(service::web::safe_file_name(row.sent), row.expected);
  }
}

}  // namespace
}  // namespace quillow::testing
