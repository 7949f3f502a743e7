// One icon through the whole client: the requests it sends, the console text
// of a successful job and of each failure, and the files it leaves.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "client_test_fixture.h"
#include "private_machine_settings.h"
#include "quillow_settings.h"
#include "support/service_replies.h"

namespace quillow::testing {
namespace {

constexpr char kIconBytes[] = "\0\0\1\0\2\0icon bytes\r\n\0\xff";
const std::string kIcon(kIconBytes, sizeof kIconBytes - 1);
constexpr char kSmallPng[] = "\x89PNG\r\n\x1a\n small\0";
const ServedImage kSmall{"0", "16", "16", "32", std::string(kSmallPng, sizeof kSmallPng - 1)};
const ServedImage kLarge{"1", "32", "32", "8", "\x89PNG\r\n\x1a\n large image"};

FakeServer start_service(std::vector<Reply> script) {
  return FakeServer(std::move(script), kTestServiceAddress, service_port());
}

class Conversion : public ClientTest {};

TEST_F(Conversion, OneIconGivesItsExactRequestsTextAndFiles) {
  dir.write_file("a.ico", kIcon);
  FakeServer service = start_service(conversion_script("job42", {kSmall, kLarge}));

  const ClientRun result = run({"a.ico"});

  // clang-format off
  EXPECT_EQ(result.out, console_text(batch_opening("a.ico") +
                                     "\n连接服务器..."
                                     "\n上传数据..."
                                     "\n解析JSON数据..."
                                     "\nJson信息: 文件数: 2"
                                     "\n下载文件: 0"
                                     "\n保存文件: a.ico_16x16_32bit.png"
                                     "\n下载文件: 1"
                                     "\n保存文件: a.ico_32x32_8bit.png"
                                     "\n"));
  // clang-format on
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> expected_requests = {expected_upload_request("a.ico", kIcon),
                                                      expected_download_request("0", "job42"),
                                                      expected_download_request("1", "job42")};
  EXPECT_EQ(service.requests(), expected_requests);
  EXPECT_EQ(entries(),
            (std::set<std::string>{"a.ico", "a.ico_16x16_32bit.png", "a.ico_32x32_8bit.png"}));
  EXPECT_EQ(read("a.ico_16x16_32bit.png"), kSmall.png);
  EXPECT_EQ(read("a.ico_32x32_8bit.png"), kLarge.png);
}

// Each row ends the job with a failure message; the files that remain and the
// number of exchanges show where it stopped.
struct FailureCase {
  const char* name;
  std::string icon;
  bool service_runs;
  std::vector<Reply> script;
  std::string after_opening;  // everything the client writes after its opening lines
  std::size_t requests;
  std::set<std::string> files;
};

// One row per case reads better than one field per line.
// clang-format off
std::vector<FailureCase> failure_cases() {
  const ServedImage third{"2", "48", "48", "32", "third"};
  const std::string reply_ok = http_reply("200 OK", conversion_reply_body("j", {kSmall, kLarge, third}));
  std::string cut_download = http_reply("200 OK", kSmall.png);
  const std::size_t cut_after = cut_download.size() - 5;  // inside the body
  const std::string upload_text = "\n连接服务器...\n上传数据...";
  const std::string parse_text = upload_text + "\n解析JSON数据...";
  return {
      {"empty_icon", "", false, {}, "文件: a.ico\n错误: 读文件失败!\n\n", 0, {"a.ico"}},
      {"icon_over_one_mebibyte", std::string(1048577, 'i'), false, {},
       "文件: a.ico\n错误: 读文件失败!\n\n", 0, {"a.ico"}},
      {"no_service_listening", kIcon, false, {},
       "\n连接服务器...文件: a.ico\n错误: 无法连接到服务器!\n\n", 0, {"a.ico"}},
      {"upload_404", kIcon, true, {{http_reply("404 Not Found", "missing")}},
       upload_text + "文件: a.ico\n错误: HTTP请求返回失败!\n\n", 1, {"a.ico"}},
      {"upload_500", kIcon, true, {{http_reply("500 Internal Server Error", "")}},
       upload_text + "文件: a.ico\n错误: HTTP请求返回失败!\n\n", 1, {"a.ico"}},
      {"status_longer_than_200", kIcon, true,
       {{http_reply("2000 OK", conversion_reply_body("j", {kSmall}))}},
       upload_text + "文件: a.ico\n错误: HTTP请求返回失败!\n\n", 1, {"a.ico"}},
      {"reply_is_html", kIcon, true, {{http_reply("200 OK", "<html>busy</html>")}},
       parse_text + "文件: a.ico\n错误: json数据错误!\n\n", 1, {"a.ico"}},
      {"reply_holds_empty_object", kIcon, true, {{http_reply("200 OK", "[{}]")}},
       parse_text + "文件: a.ico\n错误: Json数据错误!\n\n", 1, {"a.ico"}},
      {"second_of_three_downloads_404", kIcon, true,
       {{reply_ok}, {http_reply("200 OK", kSmall.png)}, {http_reply("404 Not Found", "gone")},
        {http_reply("200 OK", third.png)}},
       parse_text + "\nJson信息: 文件数: 3\n下载文件: 0\n保存文件: a.ico_16x16_32bit.png"
                    "\n下载文件: 1文件: a.ico\n错误: http 请求失败!\n\n",
       3, {"a.ico", "a.ico_16x16_32bit.png"}},
      {"download_cut_short", kIcon, true,
       {{http_reply("200 OK", conversion_reply_body("j", {kSmall}))},
        {cut_download, Delivery::AllAtOnce, cut_after}},
       parse_text + "\nJson信息: 文件数: 1\n下载文件: 0文件: a.ico\n错误: recv() error\n\n", 2, {"a.ico"}},
  };
}
// clang-format on

TEST_F(Conversion, FailuresEndTheJobWithTheirMessage) {
  for (const FailureCase& row : failure_cases()) {
    SCOPED_TRACE(row.name);
    dir.write_file("a.ico", row.icon);
    std::optional<FakeServer> service;
    if (row.service_runs) service.emplace(row.script, kTestServiceAddress, service_port());

    const ClientRun result = run({"a.ico"});

    EXPECT_EQ(result.out, console_text(batch_opening("a.ico") + row.after_opening));
    EXPECT_EQ(result.exit_status, 1);
    if (service) {
      EXPECT_EQ(service->requests().size(), row.requests);
    }
    EXPECT_EQ(entries(), row.files);
    for (const std::string& name : entries()) {
      if (name != "a.ico") std::filesystem::remove(dir.path() / name);
    }
  }
}

// Each row is a job that runs to its end. A reply without images or an
// image that cannot be saved fails the file (exit status 1) without a
// failure block, since the job's own text tells why; replaced files and
// images that share a name do not.
struct SavingCase {
  const char* name;
  std::vector<ServedImage> images;
  std::function<void(const TempDir&)> prepare;
  std::string after_count;                   // the client's text after "Json信息: 文件数: N"
  std::map<std::string, std::string> files;  // besides a.ico; a directory reads as ""
  int exit_status;
  std::optional<std::uint64_t> file_size_limit = std::nullopt;
};

// clang-format off
std::vector<SavingCase> saving_cases() {
  const auto nothing = [](const TempDir&) {};
  const std::string big(5000, 'p');
  return {
      {"no_images", {}, nothing,
       "\n可能因为是ico格式不合法, 或是不能转换成png, 谨代表网站说声抱歉~\n\n", {}, 1},
      {"width_not_only_digits", {{"0", "1/../16", "16", "32", "x"}, kLarge}, nothing,
       "\n下载文件: 0保存文件失败!\n下载文件: 1\n保存文件: a.ico_32x32_8bit.png\n",
       {{"a.ico_32x32_8bit.png", kLarge.png}}, 1},
      {"name_taken_by_a_directory", {kSmall, kLarge},
       [](const TempDir& d) { std::filesystem::create_directory(d.path() / "a.ico_16x16_32bit.png"); },
       "\n下载文件: 0保存文件失败!\n下载文件: 1\n保存文件: a.ico_32x32_8bit.png\n",
       {{"a.ico_16x16_32bit.png", ""}, {"a.ico_32x32_8bit.png", kLarge.png}}, 1},
      {"existing_file_replaced", {kSmall},
       [](const TempDir& d) { d.write_file("a.ico_16x16_32bit.png", "an older and longer file"); },
       "\n下载文件: 0\n保存文件: a.ico_16x16_32bit.png\n", {{"a.ico_16x16_32bit.png", kSmall.png}}, 0},
      // The earlier run's file is replaced; this job's second and third images of the name are kept beside it.
      {"same_name_thrice_keeps_all_three", {kSmall, {"7", "16", "16", "32", "second"}, {"8", "16", "16", "32", "third"}},
       [](const TempDir& d) { d.write_file("a.ico_16x16_32bit.png", "from an earlier run"); },
       "\n下载文件: 0\n保存文件: a.ico_16x16_32bit.png\n下载文件: 7\n保存文件: a.ico_16x16_32bit-2.png"
       "\n下载文件: 8\n保存文件: a.ico_16x16_32bit-3.png\n",
       {{"a.ico_16x16_32bit.png", kSmall.png}, {"a.ico_16x16_32bit-2.png", "second"},
        {"a.ico_16x16_32bit-3.png", "third"}}, 0},
      {"empty_body_gives_empty_file", {{"0", "16", "16", "32", ""}}, nothing,
       "\n下载文件: 0\n保存文件: a.ico_16x16_32bit.png\n", {{"a.ico_16x16_32bit.png", ""}}, 0},
      // The disk refuses the rest of a write: no half image stays behind.
      {"write_cut_short_leaves_no_file", {{"0", "16", "16", "32", big}, kLarge}, nothing,
       "\n下载文件: 0保存文件失败!\n下载文件: 1\n保存文件: a.ico_32x32_8bit.png\n",
       {{"a.ico_32x32_8bit.png", kLarge.png}}, 1, 1000},
  };
}
// clang-format on

TEST_F(Conversion, ImagesNotSavedOrNotListedFailTheFileWithoutAFailureBlock) {
  for (const SavingCase& row : saving_cases()) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : entries()) std::filesystem::remove_all(dir.path() / name);
    dir.write_file("a.ico", kIcon);
    row.prepare(dir);
    FakeServer service = start_service(conversion_script("j", row.images));

    const ClientRun result = run({"a.ico"}, "", row.file_size_limit);

    EXPECT_EQ(result.out,
              console_text(batch_opening("a.ico") +
                           "\n连接服务器...\n上传数据...\n解析JSON数据...\nJson信息: 文件数: " +
                           std::to_string(row.images.size()) + row.after_count));
    EXPECT_EQ(result.exit_status, row.exit_status);
    EXPECT_EQ(service.requests().size(), row.images.size() + 1);
    std::set<std::string> expected_names{"a.ico"};
    for (const auto& [name, content] : row.files) {
      expected_names.insert(name);
      if (!std::filesystem::is_directory(dir.path() / name)) {
        EXPECT_EQ(read(name), content) << name;
      }
    }
    EXPECT_EQ(entries(), expected_names);
  }
}

// Every text is on the screen before the client stops to wait: while the
// service holds its reply to the upload, and then to the download, the
// console shows all the job has written up to there.
TEST_F(Conversion, EveryTextIsShownBeforeTheClientWaitsForAReply) {
  constexpr std::chrono::milliseconds kHeldReply{1500};
  dir.write_file("a.ico", kIcon);
  std::vector<Reply> script = conversion_script("j", {kSmall});
  for (Reply& reply : script) reply.pause_before = kHeldReply;
  FakeServer service = start_service(std::move(script));
  ClientInvocation how = invocation({"a.ico"});
  std::vector<std::string> shown;
  how.on_output = [&](const std::string& out_so_far) { shown.push_back(out_so_far); };

  const ClientRun result = run_client(how);

  ASSERT_EQ(result.exit_status, 0) << result.out;
  const std::string at_upload = batch_opening("a.ico") + "\n连接服务器...\n上传数据...";
  const std::string at_download = at_upload + "\n解析JSON数据...\nJson信息: 文件数: 1\n下载文件: 0";
  for (const std::string& waiting_at : {at_upload, at_download}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), console_text(waiting_at)), shown.end())
        << "not shown on its own while the reply was held:\n"
        << waiting_at;
  }
}

// Values from the reply and the icon's own name go into requests; none of
// them may add a request line, a header field or a query key.
TEST_F(Conversion, ReplyValuesAndFileNamesCannotReshapeRequests) {
  const std::string icon_name = client_target() == ClientTarget::Posix
                                    ? "say \"hi\".ico"
                                    : "say hi.ico";  // no quotes on Windows
  const std::string sent_name =
      client_target() == ClientTarget::Posix ? "say %22hi%22.ico" : "say hi.ico";
  dir.write_file(icon_name, kIcon);
  const ServedImage image{"0&j=other\r\nX: y", "16", "16", "32", "png"};
  FakeServer service = start_service(conversion_script("a b/é", {image}));

  const ClientRun result = run({icon_name});

  const std::vector<std::string> expected_requests = {
      expected_upload_request(sent_name, kIcon),
      expected_download_request("0%26j%3Dother%0D%0AX%3A%20y", "a%20b%2F%C3%A9")};
  EXPECT_EQ(service.requests(), expected_requests);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read(icon_name + "_16x16_32bit.png"), "png");
}

// A folder nobody may write to, root included (a read-only bind mount in the
// tests' own mount namespace): each image tells "保存文件失败!", and the file
// counts as failed without a failure block.
TEST_F(Conversion, ReadOnlyFolderFailsTheFile) {
  if (!machine_settings_failure.empty())
    GTEST_SKIP() << "no private mount namespace: " << machine_settings_failure;
  dir.write_file("read-only/a.ico", kIcon);
  const std::string folder = (dir.path() / "read-only").string();
  ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
  const bool read_only =
      ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  FakeServer service = start_service(conversion_script("j", {kSmall, kLarge}));

  const ClientRun result = read_only ? run({"read-only/a.ico"}) : ClientRun{};
  ::umount2(folder.c_str(), MNT_DETACH);

  ASSERT_TRUE(read_only) << std::strerror(errno);
  EXPECT_EQ(result.out,
            console_text(batch_opening("read-only/a.ico") +
                         "\n连接服务器...\n上传数据...\n解析JSON数据...\nJson信息: 文件数: 2"
                         "\n下载文件: 0保存文件失败!\n下载文件: 1保存文件失败!\n"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(entries("read-only"), (std::set<std::string>{"a.ico"}));
}

TEST_F(Conversion, OutputLiesBesideAnInputInAnotherDirectory) {
  dir.write_file("icons/a.ico", kIcon);
  FakeServer service = start_service(conversion_script("j", {kSmall}));

  const ClientRun result = run({"icons/a.ico"});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(service.requests().at(0), expected_upload_request("icons/a.ico", kIcon));
  EXPECT_EQ(entries(), (std::set<std::string>{"icons"}));
  EXPECT_EQ(read("icons/a.ico_16x16_32bit.png"), kSmall.png);
}

}  // namespace
}  // namespace quillow::testing
