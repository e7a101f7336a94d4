// Tests call the service client the way the older positional form read; this builds the
// request description from those arguments.
#pragma once

#include "cli/service/service_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexactl::testing {

inline serviceRequest jsonCall(std::optional<Context> ctx, std::string_view method,
                               std::string_view url, std::optional<std::string> body,
                               std::string_view contentType, std::string_view secret,
                               bool retryTransport) {
  serviceRequest req;
  req.method = std::string(method);
  req.url = std::string(url);
  if (body) req.body = requestBody(std::move(*body));
  req.contentType = std::string(contentType);
  req.secret = std::string(secret);
  req.retryTransport = retryTransport;
  if (ctx) req.context = *ctx;
  return req;
}

}  // namespace vexactl::testing
