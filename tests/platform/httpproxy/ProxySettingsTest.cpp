#include <foundation/httpproxy/EnvironmentProxySettings.h>
#include <foundation/httpproxy/NoProxyRules.h>
#include <foundation/httpproxy/ProxyUrl.h>
#include <foundation/log/testing/RecordCapture.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <tripwire/testsupport/Thrown.h>

namespace foundation::httpproxy {
namespace {

using Type = Proxy::Type;
using Credentials = ProxyCredentials;

std::string describe(const Proxy& proxy) {
    if (proxy == Proxy::NO_PROXY || !proxy.hasCredentials())
        return proxy == Proxy::NO_PROXY ? "direct" : proxy.toUrl();
    const Credentials& as = proxy.getCredentials();
    return proxy.toUrl() + " as " + as.getUsername() + ":" + as.getPassword();
}

TEST(ProxyUrl, SettingsGiveTheProxyTheySay) {
    const auto http = [](std::string host, int port, std::string user = "", std::string pw = "") {
        return Proxy(Type::HTTP, host, port, Credentials{user, pw});
    };
    // clang-format off
    const std::pair<std::string, Proxy> cases[] = {
        // Without a scheme a proxy speaks http; default ports per type.
        {"proxy.example.com", {Type::HTTP, "proxy.example.com", 80}},
        {"HTTP://Proxy:8080/", {Type::HTTP, "Proxy", 8080}},
        {"https://proxy", {Type::HTTPS, "proxy", 443}}, {"socks4://s", {Type::SOCKS4, "s", 1080}},
        {"socks://s", {Type::SOCKS5, "s", 1080}}, {"socks4a://s:1", {Type::SOCKS4A, "s", 1}},
        {"socks5h://[::1]", {Type::SOCKS5H, "::1", 1080}},
        {"  http://10.0.0.1:3128  ", {Type::HTTP, "10.0.0.1", 3128}},
        {"http://@proxy", {Type::HTTP, "proxy", 80}},
        {"http://proxy:3128/ignored/path?q#f", {Type::HTTP, "proxy", 3128}},
        // Credentials from the user info, percent-decoded; the last '@' ends them.
        {"http://me%40corp.example:p%40ss%3Aw%25rd@proxy",
         http("proxy", 80, "me@corp.example", "p@ss:w%rd")},
        {"http://us%C3%A9r:pa%2fss@proxy", http("proxy", 80, "us\xC3\xA9r", "pa/ss")},
        {"http://user:p@ss@proxy:1", http("proxy", 1, "user", "p@ss")},
        {"http://user@proxy", http("proxy", 80, "user")}};
    // clang-format on
    for (const auto& [setting, expected] : cases)
        EXPECT_EQ(describe(parseProxyUrl(setting)), describe(expected)) << setting;
    // clang-format off
    const char* const refused[] = {
        "ftp://proxy", "http://", "http://:3128", "http://proxy:0", "http://proxy:65536",
        "http://pro xy", "http://[::1", "http://[zz::1]", "http://[::1]x", "http://u:%zz@proxy",
        "http://u:%@proxy", "http://u%00:p@proxy", "://proxy", "   "};
    // clang-format on
    for (const char* bad : refused)
        EXPECT_THROW(parseProxyUrl(bad), std::invalid_argument) << bad;
    const std::string message = tripwire::testsupport::whatThrown<std::invalid_argument>(
        [] { parseProxyUrl("http://user:topsecret@proxy:99999"); });
    EXPECT_THAT(message, ::testing::HasSubstr("99999"));
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("topsecret")));
    EXPECT_NE(Proxy(Type::HTTP, "p", 1), Proxy(Type::HTTP, "p", 1, Credentials{}));
}

using Variables = std::map<std::string, std::string>;

std::string selected(const Variables& variables, const std::string& url) {
    const auto list =
        EnvironmentProxySettings([&](const std::string& name) {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional(found->second);
        }).select(url);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? "none" : describe(list.front());
}

TEST(EnvironmentProxySettings, TheUrlPicksItsVariableNoProxyRulesBypassBadOnesAreLoggedOnce) {
    const Variables both{{"http_proxy", "plain:1"}, {"https_proxy", "http://secure:2"}};
    const Variables noProxy{{"https_proxy", "p:1"},
                            {"http_proxy", "p:1"},
                            {"no_proxy", ".corp.example, 127.0.0.1, [::1], svc.example:443"}};
    // clang-format off
    const std::tuple<Variables, std::string, std::string> cases[] = {
        {{}, "https://www.quillbeck.com", "direct"}, {both, "http://a.example/x", "http://plain:1"},
        {both, "HTTPS://a.example", "http://secure:2"},
        {{{"http_proxy", "plain:1"}}, "https://a.example", "direct"}, // no fallback across schemes
        {{{"https_proxy", "s:2"}, {"all_proxy", "socks5h://s"}}, "ftp://a", "socks5h://s:1080"},
        {{{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, "https://a", "http://lower:1"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "upper:2"}}, "https://a", "http://upper:2"},
        {{{"https_proxy", "p:1"}, {"NO_PROXY", "a"}}, "https://a", "direct"},
        {{{"https_proxy", "p:1"}, {"no_proxy", "b"}, {"NO_PROXY", "a"}}, "https://a", "http://p:1"},
        {noProxy, "https://user:pw@wiki.corp.example:8443", "direct"},
        {noProxy, "https://svc.example/", "direct"}, // default port 443
        {noProxy, "http://svc.example/", "http://p:1"}};
    // clang-format on
    for (const auto& [variables, url, proxy] : cases)
        EXPECT_EQ(selected(variables, url), proxy) << url;
    foundation::log::testing::RecordCapture capture;
    const Variables vars{{"https_proxy", "http://u:hunter2@proxy:70000"},
                         {"all_proxy", "fallback:8"},
                         {"no_proxy", "bad entry!, ok.example"}};
    EXPECT_EQ(selected(vars, "https://a.example"), "http://fallback:8");
    EXPECT_EQ(selected(vars, "https://b.example"), "http://fallback:8");
    EXPECT_EQ(selected(vars, "https://ok.example"), "direct");
    EXPECT_EQ(capture.count_containing("https_proxy"), 1u) << "once per distinct value";
    EXPECT_EQ(capture.count_containing("hunter2"), 0u) << "credentials stay out of the log";
    EXPECT_GE(capture.count_containing("bad entry!"), 1u);
    capture.clear();
    for (const std::string url : {"", "not a url", "www.example.com", "https://", "https://h:x",
                                  "https://[::1", "https://bad host/"})
        EXPECT_EQ(selected({{"all_proxy", "p:1"}}, url), "direct") << url;
    EXPECT_GE(capture.records("foundation::httpproxy").size(), 6u);
    // clang-format off
    const std::tuple<std::string, std::string, std::uint16_t, bool> bypasses[] = {
        {"*", "anything.example", 443, true}, {"", "example.com", 80, false},
        {"example.com", "a.b.example.com", 443, true}, {"a.com", "ba.com", 443, false},
        {".example.com", "example.com", 443, true}, {"*.example.com", "www.example.com", 443, true},
        {".example.com", "notexample.com", 443, false}, {"A.com.", "Www.A.COM.", 80, true},
        {" a.example , ,b.example ", "x.b.example", 80, true}, {"::1", "[::1]", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false}, {"10.0.0.0/8", "10.200.3.4", 80, true},
        {"192.168.1.0/23", "192.168.0.255", 80, true}, {"fd00::/8", "fd12::5", 80, true},
        {"[fd00::]/8", "fe80::1", 80, false}, {"example.com:8080", "example.com", 80, false},
        {"[::1]:8443", "::1", 8443, true}};
    // clang-format on
    for (const auto& [setting, host, port, bypassed] : bypasses)
        EXPECT_EQ(NoProxyRules::parse(setting).bypasses(host, port), bypassed)
            << "no_proxy=\"" << setting << "\" host=" << host << " port=" << port;
    std::vector<std::string> rejected;
    const auto rules = NoProxyRules::parse(
        "bad host, example.com:99999, 10.0.0.0/33, [::1, a.example:x, *:80, good.example",
        &rejected);
    EXPECT_THAT(rejected, ::testing::ElementsAre("bad host", "example.com:99999", "10.0.0.0/33",
                                                 "[::1", "a.example:x", "*:80"));
    EXPECT_TRUE(rules.bypasses("www.good.example", 443));
    EXPECT_FALSE(rules.bypasses("example.com", 443));
}

} // namespace
} // namespace foundation::httpproxy
