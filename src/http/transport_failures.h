// The failure messages of the HTTP transport (connecting, sending, reading
// and decoding a response) and the limits behind some of them. Each is thrown
// as a const char* and ends the current conversion job.
#pragma once

#include <cstdint>

namespace quillow {

inline constexpr char kSocketCreateFailed[] = "建立套接字失败!";
inline constexpr char kConnectFailed[] = "无法连接到服务器!";
inline constexpr char kSendFailed[] = "未能成功向服务器发送数据!";
inline constexpr char kReceiveFailed[] = "recv() error";
inline constexpr char kMalformedStatusLine[] = "http error";
inline constexpr char kUnknownTransferCoding[] = "未处理的传送编码类型!";
// A stated length or chunk size that is negative, overflows or passes the cap.
inline constexpr char kInvalidBodyLength[] = "响应数据长度无效!";
// Status line and header block together longer than kMaxHeadLength.
inline constexpr char kHeaderTooLong[] = "响应头数据过长!";
// A compressed body that is broken, truncated or inflates past the cap.
inline constexpr char kDecompressionFailed[] = "响应数据解压失败!";

// Largest body the client keeps, framed or inflated. No allocation for a
// body is attempted beyond it (plus the terminating zero byte).
inline constexpr std::uint32_t kMaxBodyLength = 64u * 1024 * 1024;
// Largest status line plus header block; far above any real service's.
inline constexpr std::uint32_t kMaxHeadLength = 1024u * 1024;

}  // namespace quillow
