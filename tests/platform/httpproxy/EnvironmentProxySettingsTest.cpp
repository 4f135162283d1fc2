#include <foundation/httpproxy/EnvironmentProxySettings.h>

#include <foundation/log/testing/RecordCapture.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace foundation::httpproxy {
namespace {

using Type = Proxy::Type;
using Variables = std::map<std::string, std::string>;

EnvironmentProxySettings settingsOf(Variables variables) {
    return EnvironmentProxySettings(
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            if (const auto found = variables.find(name); found != variables.end()) {
                return found->second;
            }
            return std::nullopt;
        });
}

Proxy selected(const Variables& variables, const std::string& url) {
    const auto list = settingsOf(variables).select(url);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? Proxy::NO_PROXY : list.front();
}

TEST(EnvironmentProxySettings, NothingSetMeansDirect) {
    EXPECT_EQ(selected({}, "https://www.quillbeck.com"), Proxy::NO_PROXY);
}

TEST(EnvironmentProxySettings, TheUrlSchemePicksItsOwnVariable) {
    const Variables vars{{"http_proxy", "http://plain:1"}, {"https_proxy", "http://secure:2"}};
    EXPECT_EQ(selected(vars, "http://a.example/x"), Proxy(Type::HTTP, "plain", 1));
    EXPECT_EQ(selected(vars, "https://a.example/x"), Proxy(Type::HTTP, "secure", 2));
    EXPECT_EQ(selected(vars, "HTTPS://a.example"), Proxy(Type::HTTP, "secure", 2));
    EXPECT_EQ(selected(vars, "wss://a.example"), Proxy(Type::HTTP, "secure", 2));
    // No fallback from one scheme to the other's variable.
    EXPECT_EQ(selected({{"http_proxy", "plain:1"}}, "https://a.example"), Proxy::NO_PROXY);
}

TEST(EnvironmentProxySettings, AllProxyServesSchemesWithoutTheirOwnVariable) {
    const Variables vars{{"https_proxy", "secure:2"}, {"all_proxy", "socks5h://s"}};
    EXPECT_EQ(selected(vars, "https://a.example"), Proxy(Type::HTTP, "secure", 2));
    EXPECT_EQ(selected(vars, "http://a.example"), Proxy(Type::SOCKS5H, "s", 1080));
    EXPECT_EQ(selected(vars, "ftp://a.example"), Proxy(Type::SOCKS5H, "s", 1080));
}

TEST(EnvironmentProxySettings, LowerCaseWinsOverUpperCaseAndEmptyCountsAsUnset) {
    EXPECT_EQ(selected({{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, "https://a"),
              Proxy(Type::HTTP, "lower", 1));
    EXPECT_EQ(selected({{"HTTPS_PROXY", "upper:2"}}, "https://a"), Proxy(Type::HTTP, "upper", 2));
    EXPECT_EQ(selected({{"https_proxy", ""}, {"HTTPS_PROXY", "upper:2"}}, "https://a"),
              Proxy(Type::HTTP, "upper", 2));
    EXPECT_EQ(selected({{"ALL_PROXY", "all:3"}}, "https://a"), Proxy(Type::HTTP, "all", 3));
    EXPECT_EQ(selected({{"https_proxy", "p:1"}, {"NO_PROXY", "a"}}, "https://a"), Proxy::NO_PROXY);
    EXPECT_EQ(selected({{"https_proxy", "p:1"}, {"no_proxy", "b"}, {"NO_PROXY", "a"}}, "https://a"),
              Proxy(Type::HTTP, "p", 1));
}

TEST(EnvironmentProxySettings, NoProxyUsesTheUrlsHostAndEffectivePort) {
    const Variables vars{{"https_proxy", "p:1"},
                         {"http_proxy", "p:1"},
                         {"no_proxy", ".corp.example, 127.0.0.1, [::1], svc.example:443"}};
    EXPECT_EQ(selected(vars, "https://wiki.corp.example/page"), Proxy::NO_PROXY);
    EXPECT_EQ(selected(vars, "https://user:pw@wiki.corp.example:8443"), Proxy::NO_PROXY);
    EXPECT_EQ(selected(vars, "http://127.0.0.1:8080/x"), Proxy::NO_PROXY);
    EXPECT_EQ(selected(vars, "http://[::1]:8080/x"), Proxy::NO_PROXY);
    EXPECT_EQ(selected(vars, "https://svc.example/"), Proxy::NO_PROXY);          // default 443
    EXPECT_EQ(selected(vars, "http://svc.example/"), Proxy(Type::HTTP, "p", 1)); // port 80
    EXPECT_EQ(selected(vars, "https://www.quillbeck.com"), Proxy(Type::HTTP, "p", 1));
}

TEST(EnvironmentProxySettings, CredentialsComeFromTheProxyUrl) {
    const auto proxy = selected({{"https_proxy", "http://dom%5Cme:p%40ss%20word@proxy.corp:3128"}},
                                "https://www.quillbeck.com");
    ASSERT_TRUE(proxy.hasCredentials());
    EXPECT_EQ(proxy.getCredentials().getUsername(), "dom\\me");
    EXPECT_EQ(proxy.getCredentials().getPassword(), "p@ss word");
}

TEST(EnvironmentProxySettings, AnUnreadableVariableIsIgnoredWithOneRecordThatHidesTheValue) {
    foundation::log::testing::RecordCapture capture;
    const Variables vars{{"https_proxy", "http://u:hunter2@proxy:70000"},
                         {"all_proxy", "fallback:8"}};
    // The bad scheme-specific setting is skipped as if unset: all_proxy answers.
    EXPECT_EQ(selected(vars, "https://a.example"), Proxy(Type::HTTP, "fallback", 8));
    EXPECT_EQ(selected(vars, "https://b.example"), Proxy(Type::HTTP, "fallback", 8));

    const auto records = capture.records("foundation::httpproxy");
    ASSERT_EQ(records.size(), 1u) << "reported once per distinct value";
    EXPECT_NE(records[0].message.find("https_proxy"), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].message.find("hunter2"), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].severity, 8u);
}

TEST(EnvironmentProxySettings, BadNoProxyEntriesAreLoggedAndTheRestApplies) {
    foundation::log::testing::RecordCapture capture;
    const Variables vars{{"https_proxy", "p:1"}, {"no_proxy", "bad entry!, ok.example"}};
    EXPECT_EQ(selected(vars, "https://ok.example"), Proxy::NO_PROXY);
    EXPECT_EQ(capture.count_containing("bad entry!"), 1u);
}

TEST(EnvironmentProxySettings, UnreadableUrlsGetADirectAnswerNotAnException) {
    foundation::log::testing::RecordCapture capture;
    const Variables vars{{"all_proxy", "p:1"}};
    for (const std::string url : {"", "not a url", "www.example.com", "https://", "https://h:x",
                                  "https://[::1", "https://bad host/"}) {
        EXPECT_EQ(selected(vars, url), Proxy::NO_PROXY) << url;
    }
    EXPECT_GE(capture.records("foundation::httpproxy").size(), 6u);
}

} // namespace
} // namespace foundation::httpproxy
