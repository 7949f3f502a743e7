// From one raw input text to the files it names: trim_input cleans a
// command-line argument or prompt line into a pattern, expand_pattern lists
// the files the pattern matches. The caller owns the FileList.
#pragma once

#include <string>
#include <vector>

namespace quillow {

// Paths in enumeration order, each the pattern's directory prefix followed by
// one entry name.
using FileList = std::vector<std::string>;

// Drops leading double quotes (only when the text begins with one), then
// leading spaces, then trailing spaces, double quotes and line feeds. A
// trailing carriage return or tab stays part of the pattern.
std::string trim_input(const char* text);

// Appends every matching entry that is not a directory. The prefix is the
// pattern up to and including its last '\' or '/'. A pattern that matches
// nothing, or whose directory does not exist, appends nothing.
void expand_pattern(const std::string& pattern, FileList& files);

}  // namespace quillow
