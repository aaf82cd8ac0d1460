// The service web host as the feed poll reaches it, over a test server on loopback: a GET of
// a path with libcurl, true with the body only for a complete answer with status 200.
#pragma once

#include "online/feed_fetch.h"
#include "support/http_server.h"

namespace duskmere::test {

FeedGet feedWebHost(const TestHttpServer& server);

}  // namespace duskmere::test
