// The batch driver: one raw input text (the argument or one prompt line)
// becomes a pattern, a file list and one conversion job per file. It is the
// one place that catches a job's failure message: it reports it with the path,
// counts it and goes on with the next file.
#pragma once

#include <chrono>
#include <string>

#include "quillow_settings.h"

namespace quillow {

// Where the batch's client connects. The program always uses the compiled-in
// service; tests point a batch at a fake one.
struct ServiceEndpoint {
  std::string address;  // dotted-decimal IPv4
  std::string port;     // decimal text
  std::chrono::milliseconds wait_limit = std::chrono::seconds(kReceiveTimeoutSeconds);
};

// Returns 1 when nothing matched, otherwise the number of files that failed
// (0 when all converted). Writes the batch's texts to standard output. A job
// that ends by any other exception (memory running out, most likely) fails
// its file too, and the batch goes on.
int run_batch(const char* text);
int run_batch(const char* text, const ServiceEndpoint& service);

}  // namespace quillow
