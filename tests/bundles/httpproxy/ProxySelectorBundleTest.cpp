// Loads the staged proxy bundle into a real framework and asks its service.
#include <foundation/httpproxy/ProxySelector.h>

#include "cppmicroservices/Bundle.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkEvent.h"
#include "cppmicroservices/FrameworkFactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace foundation::httpproxy {
namespace {

const std::vector<std::string> proxyVariables{"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                              "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};

std::filesystem::path bundlePath() {
    const char* stage = std::getenv("TRIPWIRE_STAGE_DIR");
    return std::filesystem::path(stage == nullptr ? "" : stage) / "bin" / "win64" / "foundation" /
           "httpproxy" / "qbhttpproxybundle.so";
}

class ProxySelectorBundle : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& name : proxyVariables) {
            if (const char* value = std::getenv(name.c_str())) {
                saved.emplace_back(name, value);
            }
            unsetenv(name.c_str());
        }
        ASSERT_TRUE(std::filesystem::is_regular_file(bundlePath())) << bundlePath();
        framework.Start();
        context = framework.GetBundleContext();
        auto bundles = context.InstallBundles(bundlePath().string());
        ASSERT_EQ(bundles.size(), 1u);
        bundle = bundles.front();
        bundle.Start();
    }

    void TearDown() override {
        framework.Stop();
        framework.WaitForStop(std::chrono::milliseconds::zero());
        for (const auto& name : proxyVariables) {
            unsetenv(name.c_str());
        }
        for (const auto& [name, value] : saved) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

    std::shared_ptr<ProxySelector> selector() {
        const auto reference = context.GetServiceReference<ProxySelector>();
        return reference ? context.GetService(reference) : nullptr;
    }

    cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
    cppmicroservices::BundleContext context;
    cppmicroservices::Bundle bundle;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(ProxySelectorBundle, RegistersTheSelectorUnderItsTypeName) {
    EXPECT_EQ(bundle.GetSymbolicName(), "foundation_httpproxy");
    const auto references =
        context.GetServiceReferences("foundation::httpproxy::ProxySelector", "");
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references.front().GetBundle(), bundle);
}

TEST_F(ProxySelectorBundle, AnswersFromTheEnvironmentOfEachRequest) {
    const auto service = selector();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->select("https://www.quillbeck.com"), ProxyList{Proxy::NO_PROXY});

    setenv("https_proxy", "http://me:p%40ss@127.0.0.1:3128", 1);
    const auto list = service->select("https://www.quillbeck.com");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().getHost(), "127.0.0.1");
    EXPECT_EQ(list.front().getPort(), 3128);
    ASSERT_TRUE(list.front().hasCredentials());
    EXPECT_EQ(list.front().getCredentials().getPassword(), "p@ss");

    setenv("NO_PROXY", ".quillbeck.com", 1);
    EXPECT_EQ(service->select("https://www.quillbeck.com"), ProxyList{Proxy::NO_PROXY});
}

TEST_F(ProxySelectorBundle, StoppingTheBundleWithdrawsTheService) {
    ASSERT_NE(selector(), nullptr);
    bundle.Stop();
    EXPECT_EQ(selector(), nullptr);
    bundle.Start();
    EXPECT_NE(selector(), nullptr);
}

} // namespace
} // namespace foundation::httpproxy
