// Console output. The program's own texts are held once, as UTF-8 in the
// source, and written in the console's encoding: GBK (code page 936) on
// Windows; on POSIX GBK when the locale's codeset is a GBK one, UTF-8
// otherwise. Paths and reply values are bytes of their own and are written
// unconverted; reply values have their control bytes escaped first. Every
// call flushes, so prompts and open progress lines show
// at once.
#pragma once

#include <string>
#include <string_view>

namespace quillow {

// Reads the locale once; call before the first output.
void init_console();

// A text of the program's own (UTF-8 in the source) to standard output.
void write_message(std::string_view utf8_text);
// Bytes that are not the program's own (paths, reply values), unconverted.
void write_bytes(std::string_view bytes);
// Bytes the service sent (a reply value such as an image's index): each byte
// below 0x20 and 0x7F is written as \xNN, so a reply cannot move the cursor,
// retitle the window or otherwise drive the terminal; every other byte (GBK's
// and UTF-8's included) unconverted.
void write_reply_value(std::string_view bytes);
// A text of the program's own to standard error.
void write_error_message(std::string_view utf8_text);

// The bytes write_message writes for a text of the program's own.
std::string in_console_encoding(std::string_view utf8_text);
// The bytes write_reply_value writes.
std::string with_control_bytes_escaped(std::string_view bytes);

}  // namespace quillow
