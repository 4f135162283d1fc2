#pragma once

#include <foundation/httpproxy/Proxy.h>

#include <string_view>

namespace foundation::httpproxy {

/// Reads one proxy setting such as "http://user:p%40ss@proxy.example.com:3128".
/// - The scheme is one of http, https, socks4, socks4a, socks5, socks5h, or socks (SOCKS5);
///   without a scheme the proxy speaks http.
/// - The user info, when present, gives the credentials, percent-decoded; "user@" gives an empty
///   password, a bare "@" no credentials.
/// - Without a port: 80 for http, 443 for https, 1080 for the SOCKS types.
/// - A path, query or fragment after the authority is ignored.
/// Throws std::invalid_argument, with the reason, for anything else (unknown scheme, empty or
/// invalid host, bad port, bad percent escape).
Proxy parseProxyUrl(std::string_view setting);

} // namespace foundation::httpproxy
