#include "http/service_client.h"

namespace quillow {

void ServiceClient::convert_file(const char* path) { input_path = path; }

}  // namespace quillow
