// The operator's documents written from the option table, so that a new
// option appears in them without further edits: the defaults file the
// package installs as /etc/default/quillow-service, and the OPTIONS section
// of the quillow-service(8) manual page.
#pragma once

#include <string>

namespace quillow::service {

// One commented assignment per option, holding its default, each after its
// help text: uncommenting a line changes nothing until its value is edited.
std::string defaults_file_text();

// roff for the OPTIONS section: one tagged paragraph per option, naming its
// value, default and environment variable.
std::string manual_options_text();

}  // namespace quillow::service
