#include <foundation/httpproxy/ProxyUrl.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace foundation::httpproxy {
namespace {

using Type = Proxy::Type;

struct Accepted {
    std::string setting;
    Proxy expected;
};

void PrintTo(const Accepted& c, std::ostream* os) {
    *os << '"' << c.setting << '"';
}

class AcceptedProxyUrl : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedProxyUrl, GivesTheProxy) {
    const Proxy proxy = parseProxyUrl(GetParam().setting);
    const Proxy& expected = GetParam().expected;
    EXPECT_EQ(proxy.getType(), expected.getType());
    EXPECT_EQ(proxy.getHost(), expected.getHost());
    EXPECT_EQ(proxy.getPort(), expected.getPort());
    ASSERT_EQ(proxy.hasCredentials(), expected.hasCredentials());
    EXPECT_EQ(proxy.getCredentials().getUsername(), expected.getCredentials().getUsername());
    EXPECT_EQ(proxy.getCredentials().getPassword(), expected.getCredentials().getPassword());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AcceptedProxyUrl,
    testing::Values(
        // Without a scheme a proxy speaks http; default ports per type.
        Accepted{"proxy.example.com", {Type::HTTP, "proxy.example.com", 80}},
        Accepted{"proxy.example.com:3128", {Type::HTTP, "proxy.example.com", 3128}},
        Accepted{"http://proxy:8080/", {Type::HTTP, "proxy", 8080}},
        Accepted{"HTTP://Proxy:8080", {Type::HTTP, "Proxy", 8080}},
        Accepted{"https://proxy", {Type::HTTPS, "proxy", 443}},
        Accepted{"socks://s", {Type::SOCKS5, "s", 1080}},
        Accepted{"socks4://s", {Type::SOCKS4, "s", 1080}},
        Accepted{"socks4a://s:1", {Type::SOCKS4A, "s", 1}},
        Accepted{"socks5://s:65535", {Type::SOCKS5, "s", 65535}},
        Accepted{"socks5h://s", {Type::SOCKS5H, "s", 1080}},
        Accepted{"  http://10.0.0.1:3128  ", {Type::HTTP, "10.0.0.1", 3128}},
        Accepted{"http://[::1]:3128", {Type::HTTP, "::1", 3128}},
        Accepted{"http://[fe80::1]", {Type::HTTP, "fe80::1", 80}},
        Accepted{"http://proxy:3128/ignored/path?q#f", {Type::HTTP, "proxy", 3128}},
        // Credentials from the user info, percent-decoded; the last '@' ends them.
        Accepted{"http://user:secret@proxy:3128",
                 {Type::HTTP, "proxy", 3128, ProxyCredentials{"user", "secret"}}},
        Accepted{"http://me%40corp.example:p%40ss%3Aw%25rd@proxy",
                 {Type::HTTP, "proxy", 80, ProxyCredentials{"me@corp.example", "p@ss:w%rd"}}},
        Accepted{"http://us%C3%A9r:pa%2fss@proxy",
                 {Type::HTTP, "proxy", 80, ProxyCredentials{"us\xC3\xA9r", "pa/ss"}}},
        Accepted{"http://user:p@ss@proxy:1",
                 {Type::HTTP, "proxy", 1, ProxyCredentials{"user", "p@ss"}}},
        Accepted{"http://user:a:b@proxy",
                 {Type::HTTP, "proxy", 80, ProxyCredentials{"user", "a:b"}}},
        Accepted{"http://user@proxy", {Type::HTTP, "proxy", 80, ProxyCredentials{"user", ""}}},
        Accepted{"http://:pw@proxy", {Type::HTTP, "proxy", 80, ProxyCredentials{"", "pw"}}},
        Accepted{"http://@proxy", {Type::HTTP, "proxy", 80}},
        Accepted{"user:pw@proxy:3128",
                 {Type::HTTP, "proxy", 3128, ProxyCredentials{"user", "pw"}}}));

class RejectedProxyUrl : public testing::TestWithParam<std::string> {};

TEST_P(RejectedProxyUrl, ThrowsInvalidArgument) {
    EXPECT_THROW(parseProxyUrl(GetParam()), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Settings, RejectedProxyUrl,
                         testing::Values("", "   ", "ftp://proxy", "gopher://proxy:70", "http://",
                                         "http://:3128", "http://user@", "http://proxy:0",
                                         "http://proxy:65536", "http://proxy:80a",
                                         "http://proxy:-1", "http://proxy:123456", "http://pro xy",
                                         "http://proxy;rm -rf", "http://[::1", "http://[zz::1]",
                                         "http://[::1]x", "http://u:%zz@proxy", "http://u:%4@proxy",
                                         "http://u:%@proxy", "http://u%00:p@proxy", "://proxy"));

TEST(ProxyUrl, ReasonNamesTheFaultyPartButNotTheCredentials) {
    try {
        parseProxyUrl("http://user:topsecret@proxy:99999");
        FAIL() << "accepted an out-of-range port";
    } catch (const std::invalid_argument& error) {
        const std::string reason = error.what();
        EXPECT_NE(reason.find("99999"), std::string::npos) << reason;
        EXPECT_EQ(reason.find("topsecret"), std::string::npos) << reason;
    }
}

} // namespace
} // namespace foundation::httpproxy
