// Console output. The program's own texts are held once, as UTF-8 in the
// source, and written in the console's encoding: GBK (code page 936) on
// Windows; on POSIX GBK when the locale's codeset is a GBK one, UTF-8
// otherwise. Paths and reply values are bytes of their own and are written
// unconverted. Every call flushes, so prompts and open progress lines show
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
// A text of the program's own to standard error.
void write_error_message(std::string_view utf8_text);

// The bytes write_message writes for a text of the program's own.
std::string in_console_encoding(std::string_view utf8_text);

}  // namespace quillow
