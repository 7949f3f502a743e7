// The batch driver: one raw input text (the argument or one prompt line)
// becomes a pattern, a file list and one conversion job per file. It is the
// one place that catches a job's failure message: it reports it with the path,
// counts it and goes on with the next file.
#pragma once

#include <string>

namespace quillow {

// Where the batch's client connects. The program always uses the compiled-in
// service; tests point a batch at a fake one.
struct ServiceEndpoint {
  std::string address;  // dotted-decimal IPv4
  std::string port;     // decimal text
};

// Returns 1 when nothing matched, otherwise the number of files that failed
// (0 when all converted). Writes the batch's texts to standard output.
int run_batch(const char* text);
int run_batch(const char* text, const ServiceEndpoint& service);

}  // namespace quillow
