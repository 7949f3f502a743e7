// POSIX console behind console.h: the program's own texts go out as GBK when
// the locale's codeset is a GBK one, as the UTF-8 of the source otherwise.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace quillow {
namespace {

bool console_wants_gbk = false;

bool is_gbk_codeset(const char* codeset) {
  for (const char* name : {"GBK", "GB2312", "GB18030", "CP936"}) {
    if (strcasecmp(codeset, name) == 0) return true;
  }
  return false;
}

// An iconv conversion descriptor, closed when it goes.
class Converter {
 public:
  Converter(const char* to_code, const char* from_code)
      : descriptor(iconv_open(to_code, from_code)) {}
  ~Converter() {
    if (is_open()) iconv_close(descriptor);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool is_open() const { return descriptor != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return descriptor; }

 private:
  iconv_t descriptor;
};

// UTF-8 to GBK through iconv; a byte it cannot convert is passed on as it is,
// so no text is ever lost on the way to the console.
std::string to_gbk(std::string_view utf8_text) {
  // Opened once: opening looks the conversion up anew each time, which cost
  // more than converting a file's texts.
  static const Converter converter("GBK", "UTF-8");
  if (!converter.is_open()) return std::string(utf8_text);
  iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);  // the initial state
  std::string out(utf8_text.size() * 2 + 4, '\0');
  char* in_next = const_cast<char*>(utf8_text.data());
  std::size_t in_left = utf8_text.size();
  char* out_next = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(converter.get(), &in_next, &in_left, &out_next, &out_left) !=
        static_cast<std::size_t>(-1))
      break;
    if (out_left == 0) break;  // cannot happen: GBK never needs more bytes than UTF-8
    *out_next++ = *in_next++;
    --out_left;
    --in_left;
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::string in_console_encoding(std::string_view utf8_text) {
  return console_wants_gbk ? to_gbk(utf8_text) : std::string(utf8_text);
}

void init_console() {
  // Only the character type follows the user's locale: the C library's number
  // and classification rules elsewhere stay those of the C locale.
  const char* previous = std::setlocale(LC_CTYPE, "");
  console_wants_gbk = previous != nullptr && is_gbk_codeset(nl_langinfo(CODESET));
  std::atexit(flush_console);
}

}  // namespace quillow
