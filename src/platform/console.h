// Console output. The program's own texts are held once, as UTF-8 in the
// source, and written in the console's encoding: GBK (code page 936) on
// Windows; on POSIX GBK when the locale's codeset is a GBK one, UTF-8
// otherwise. Paths and reply values are bytes of their own and are written
// unconverted; reply values have their control bytes escaped first.
//
// Standard output is held and written in one piece by flush_console, so a
// file's many progress texts cost a few writes instead of one each. Callers
// flush before anything that may wait (a connect, a reply, a file read,
// standard input), so every text is on the screen whenever the program
// stops to wait, as if each had been written at once; an error message and
// the program's end flush too.
#pragma once

#include <string>
#include <string_view>

namespace quillow {

// Reads the locale once and has the held output written at exit; call
// before the first output.
void init_console();
// Writes the held standard output now.
void flush_console();

// A text of the program's own (UTF-8 in the source) to standard output.
void write_message(std::string_view utf8_text);
// Bytes that are not the program's own (paths, reply values), unconverted.
void write_bytes(std::string_view bytes);
// Bytes the service sent (a reply value such as an image's index): each byte
// below 0x20 and 0x7F is written as \xNN, so a reply cannot move the cursor,
// retitle the window or otherwise drive the terminal; every other byte (GBK's
// and UTF-8's included) unconverted.
void write_reply_value(std::string_view bytes);
// A text of the program's own to standard error, at once, after the held
// standard output, so the two streams keep their order.
void write_error_message(std::string_view utf8_text);

// The bytes write_message writes for a text of the program's own.
std::string in_console_encoding(std::string_view utf8_text);
// The bytes write_reply_value writes.
std::string with_control_bytes_escaped(std::string_view bytes);

}  // namespace quillow
