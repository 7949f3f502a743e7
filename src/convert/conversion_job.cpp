// The conversion job: upload one icon, read the reply, download and save
// every image it lists. Failures that end the job are thrown as failure
// messages; the batch driver reports them.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion_reply.h"
#include "convert/download_request.h"
#include "http/content_decoding.h"
#include "http/service_client.h"
#include "platform/console.h"
#include "platform/whole_file.h"

namespace quillow {
namespace {

inline constexpr char kLoadFailed[] = "读文件失败!";
inline constexpr char kUploadRejected[] = "HTTP请求返回失败!";
inline constexpr char kDownloadRejected[] = "http 请求失败!";
inline constexpr char kSaveFailed[] = "保存文件失败!";
inline constexpr char kNoImagesApology[] =
    "\n可能因为是ico格式不合法, 或是不能转换成png, 谨代表网站说声抱歉~\n";

// Closes the exchange's connection when the scope ends, also when sending or
// receiving throws: every connection lives for one request and its reply.
class ExchangeScope {
 public:
  explicit ExchangeScope(Socket& connection) : connection(connection) {}
  ~ExchangeScope() { connection.close(); }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  Socket& connection;
};

bool is_all_digits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string output_file_name(const std::string& input_path, const IconEntry& entry) {
  return input_path + "_" + entry.width + "x" + entry.height + "_" + entry.bit_depth + "bit.png";
}

// The name for an image whose plain name an earlier image of this job has
// already written gets "-2", "-3", ... before ".png", as the page's archive
// names them, so no image of the job replaces another. Files of earlier runs
// are replaced as before.
std::string unused_file_name(const std::string& plain_name, const std::set<std::string>& written) {
  static constexpr std::string_view kPngSuffix = ".png";
  const std::string stem = plain_name.substr(0, plain_name.size() - kPngSuffix.size());
  std::string name = plain_name;
  for (unsigned copy = 2; written.contains(name); ++copy)
    name = stem + "-" + std::to_string(copy) + std::string(kPngSuffix);
  return name;
}

// Only digits may enter the name: the texts come from the service. False
// when the image was not saved.
bool save_image(const std::string& input_path, const IconEntry& entry, const HttpResponse& image,
                std::set<std::string>& written) {
  const bool name_is_safe =
      is_all_digits(entry.width) && is_all_digits(entry.height) && is_all_digits(entry.bit_depth);
  const std::string file_name =
      name_is_safe ? unused_file_name(output_file_name(input_path, entry), written) : "";
  if (!name_is_safe || !write_whole_file(file_name, image.body_text(),
                                         static_cast<std::size_t>(image.body_length))) {
    write_message(kSaveFailed);
    return false;
  }
  written.insert(file_name);
  write_message("\n保存文件: ");
  write_bytes(file_name);
  return true;
}

std::vector<char> join_upload_block(const std::string& header_block, const std::string& part_head,
                                    const std::vector<char>& icon_bytes,
                                    const std::string& part_tail) {
  std::vector<char> block;
  block.reserve(header_block.size() + part_head.size() + icon_bytes.size() + part_tail.size());
  block.insert(block.end(), header_block.begin(), header_block.end());
  block.insert(block.end(), part_head.begin(), part_head.end());
  block.insert(block.end(), icon_bytes.begin(), icon_bytes.end());
  block.insert(block.end(), part_tail.begin(), part_tail.end());
  return block;
}

// Loads the icon and sends it in one block. The block is at most the
// loader's 1 MiB cap plus the texts around it.
std::unique_ptr<HttpResponse> upload_icon(ServiceClient& client) {
  std::vector<char> icon_bytes;
  std::uint32_t icon_size = 0;
  flush_console();  // the file may lie on a slow disk or share
  if (!client.load_icon_file(icon_bytes, icon_size)) throw kLoadFailed;
  std::string header_block, part_head, part_tail;
  client.build_upload_request(icon_size, header_block, part_head, part_tail);
  const std::vector<char> upload_block =
      join_upload_block(header_block, part_head, icon_bytes, part_tail);
  icon_bytes = {};

  std::unique_ptr<HttpResponse> reply;
  write_message("\n连接服务器...");
  client.open_connection();
  ExchangeScope exchange(client.sock);
  write_message("\n上传数据...");
  client.send_request(upload_block.data(), static_cast<std::int32_t>(upload_block.size()), reply);
  return reply;
}

bool download_image(ServiceClient& client, const std::string& jobid, const IconEntry& entry,
                    std::set<std::string>& written) {
  const std::string request = build_download_request(entry.index, jobid, client.host_field);
  write_message("\n下载文件: ");
  write_reply_value(entry.index);
  std::unique_ptr<HttpResponse> image;
  client.open_connection();
  {
    ExchangeScope exchange(client.sock);
    client.send_request(request.data(), static_cast<std::int32_t>(request.size()), image);
  }
  if (image->status_code != "200") throw kDownloadRejected;
  decode_content(*image);
  return save_image(client.input_path, entry, *image, written);
}

}  // namespace

bool ServiceClient::convert_file(const char* path) {
  input_path = path;
  std::unique_ptr<HttpResponse> reply = upload_icon(*this);
  // The status decides first: a refused reply's body is never decoded, so a
  // broken one cannot hide the refusal behind a decoding failure.
  if (reply->status_code != "200") throw kUploadRejected;
  decode_content(*reply);

  write_message("\n解析JSON数据...");
  std::string jobid;
  std::vector<IconEntry> entries;
  read_conversion_reply(reply->body_text(), jobid, entries);
  write_message("\nJson信息: 文件数: " + std::to_string(entries.size()));
  if (entries.empty()) write_message(kNoImagesApology);
  reply.reset();

  // A reply without images or an image not saved fails the file, though
  // not the job: the texts above have told the user.
  bool all_saved = !entries.empty();
  std::set<std::string> written;
  for (const IconEntry& entry : entries) all_saved &= download_image(*this, jobid, entry, written);
  write_message("\n");
  return all_saved;
}

}  // namespace quillow
