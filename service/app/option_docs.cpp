#include "service/app/option_docs.h"

#include <cctype>
#include <string_view>

#include "service/app/service_options.h"

namespace quillow::service {
namespace {

constexpr std::size_t kCommentWidth = 76;

// `text` as comment lines of at most kCommentWidth columns.
std::string comment_lines(std::string_view text) {
  std::string out;
  std::string line = "#";
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() > 1 && line.size() + 1 + word.size() > kCommentWidth) {
      out += line + "\n";
      line = "#";
    }
    line += " ";
    line += word;
  }
  return out + line + "\n";
}

// roff text: a backslash is the escape character and a hyphen must be
// written as \- to stay a minus sign that searches and copies find.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out.push_back(c);
    }
  }
  // A line that starts with a dot or quote would be read as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// How a switch's default is written in the environment.
std::string_view switch_default(const ServiceOption& option) {
  return option.default_value.empty() ? std::string_view("no") : option.default_value;
}

}  // namespace

std::string defaults_file_text() {
  std::string text =
      "# Settings of quillow-service, read by quillow-service.service\n"
      "# (EnvironmentFile=). Each variable sets the option of the same name; a\n"
      "# commented line shows the default. A switch takes yes or no. Restart the\n"
      "# service to apply a change: systemctl restart quillow-service.service\n"
      "#\n"
      "# Under systemd, quillow-service.socket decides where the service listens\n"
      "# (QUILLOW_LISTEN is ignored then): 127.0.0.1:80 and [::1]:80, this machine\n"
      "# only. A team server opens it to the network with a drop-in, made by\n"
      "# systemctl edit quillow-service.socket:\n"
      "#   [Socket]\n"
      "#   ListenStream=\n"
      "#   ListenStream=80\n"
      "# then systemctl restart quillow-service.socket; and sets QUILLOW_PUBLIC_URL\n"
      "# below to the address colleagues reach it by, so that its page hands out\n"
      "# the console client pointed at it.\n"
      "# Without systemd, start it with /usr/libexec/quillow-service/without-systemd\n"
      "# start (as root); it reads this file too.\n";
  for (const ServiceOption& option : service_option_table()) {
    text += "\n" + comment_lines("--" + std::string(option.name) + ": " + std::string(option.help));
    const std::string_view value =
        option.value_name.empty() ? switch_default(option) : option.default_value;
    text += "#" + environment_variable(option.name) + "=" + std::string(value) + "\n";
  }
  return text;
}

std::string manual_options_text() {
  std::string text;
  for (const ServiceOption& option : service_option_table()) {
    text += ".TP\n";
    if (option.value_name.empty()) {
      text += ".B \\-\\-" + roff(option.name) + "\n";
    } else {
      text += ".BI \\-\\-" + roff(option.name) + " \" " + roff(option.value_name) + "\"\n";
    }
    std::string help = roff(option.help);
    if (!help.empty()) help.front() = static_cast<char>(std::toupper(help.front()));
    text += help + ".\n";
    if (!option.default_value.empty())
      text += "Default: \\fB" + roff(option.default_value) + "\\fR.\n";
    // \% keeps the variable's name from being hyphenated across lines.
    text += "Environment: \\fB\\%" + roff(environment_variable(option.name)) + "\\fR";
    text += option.value_name.empty() ? " (yes or no).\n" : ".\n";
  }
  return text;
}

}  // namespace quillow::service
