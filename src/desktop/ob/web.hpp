// A web page fetched with the same rules as the relay's calls (ob.hpp): no
// proxy the environment names, no redirect, no ~/.netrc, certificates checked.
#pragma once

#include "desktop/ob/ob.hpp"

namespace ob {

// One GET of the request's URL (its body is not sent); the reply as http_post answers it.
HttpPostReply http_get(const HttpPost& request);

}  // namespace ob
