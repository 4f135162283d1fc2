// The bundle as the host runs it: installed into a framework, registering the client service,
// and asking the framework's proxy service anew for every request.
#include "RecordingObserver.h"

#include <foundation/httpclient_core/HttpClient.h>
#include <foundation/httpproxy/ProxySelector.h>

#include <tripwire/testsupport/ForwardProxy.h>
#include <tripwire/testsupport/LoopbackServer.h>
#include <tripwire/testsupport/TempDirectory.h>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

namespace cpp = cppmicroservices;
using foundation::httpclient_core::HttpClient;
using foundation::httpclient_core::HttpRequest;
using foundation::httpproxy::Proxy;
using foundation::httpproxy::ProxyCredentials;
using tripwire::testsupport::ForwardProxy;
using tripwire::testsupport::LoopbackServer;

struct FixedSelector final : foundation::httpproxy::ProxySelector {
    explicit FixedSelector(Proxy proxy) : proxy(std::move(proxy)) {}
    foundation::httpproxy::ProxyList select(const std::string& url) override {
        asked.push_back(url);
        return {proxy};
    }
    Proxy proxy;
    std::vector<std::string> asked;
};

struct HttpClientBundleTest : testing::Test {
    cpp::Framework framework = cpp::FrameworkFactory().NewFramework();

    HttpClientBundleTest() {
        framework.Start();
        for (auto& bundle : framework.GetBundleContext().InstallBundles(QBHTTPCLIENT_BUNDLE))
            bundle.Start();
    }
    ~HttpClientBundleTest() override {
        framework.Stop();
        framework.WaitForStop(std::chrono::seconds(10));
    }

    std::shared_ptr<HttpClient> client() {
        auto context = framework.GetBundleContext();
        const auto reference = context.GetServiceReference<HttpClient>();
        return reference ? context.GetService(reference) : nullptr;
    }
};

TEST_F(HttpClientBundleTest, RegistersTheClientUnderItsInterfaceName) {
    const auto reference =
        framework.GetBundleContext().GetServiceReference("foundation::httpclient_core::HttpClient");
    EXPECT_TRUE(static_cast<bool>(reference));
    ASSERT_NE(client(), nullptr);
}

TEST_F(HttpClientBundleTest, AsksTheProxyServiceForEveryRequest) {
    LoopbackServer server;
    server.addFile("a.zip", "content");
    ForwardProxy proxy{ForwardProxy::Credentials{"alice", "secret"}};
    const auto http = client();
    ASSERT_NE(http, nullptr);
    HttpRequest request;
    request.url = server.fileUrl("a.zip");

    EXPECT_EQ(http->send(request).body, "content"); // no proxy service yet: direct
    EXPECT_TRUE(proxy.forwarded().empty());

    auto selector = std::make_shared<FixedSelector>(Proxy(Proxy::Type::HTTP, "127.0.0.1",
                                                          static_cast<std::uint16_t>(proxy.port()),
                                                          ProxyCredentials("alice", "secret")));
    auto registration =
        framework.GetBundleContext().RegisterService<foundation::httpproxy::ProxySelector>(
            selector);
    EXPECT_EQ(http->send(request).body, "content");
    EXPECT_EQ(proxy.forwarded().size(), 1u);
    EXPECT_EQ(selector->asked, std::vector<std::string>{request.url});

    registration.Unregister();
    EXPECT_EQ(http->send(request).body, "content");
    EXPECT_EQ(proxy.forwarded().size(), 1u);
}

TEST_F(HttpClientBundleTest, StoppingTheBundleWithdrawsTheService) {
    for (auto& bundle : framework.GetBundleContext().GetBundles())
        if (bundle.GetSymbolicName() == "foundation_httpclient")
            bundle.Stop();
    EXPECT_EQ(client(), nullptr);
}

TEST_F(HttpClientBundleTest, TellsEveryRegisteredObserverAboutDownloads) {
    LoopbackServer server;
    const std::string content(300000, 'x');
    server.addFile("a.zip", content);
    tripwire::testsupport::TempDirectory temp;
    auto context = framework.GetBundleContext();
    auto first = std::make_shared<foundation::httpclient::testing_support::RecordingObserver>();
    auto second = std::make_shared<foundation::httpclient::testing_support::RecordingObserver>();
    auto firstRegistration =
        context.RegisterService<foundation::httpclient_core::TransferObserver>(first);
    auto secondRegistration =
        context.RegisterService<foundation::httpclient_core::TransferObserver>(second);
    const auto http = client();
    ASSERT_NE(http, nullptr);
    HttpRequest request;
    request.url = server.fileUrl("a.zip");

    std::uint64_t lastSeenByCaller = 0;
    const auto response =
        http->download(request, temp.path() / "a.zip", [&](std::uint64_t received, auto) {
            lastSeenByCaller = received;
            return true;
        });
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(lastSeenByCaller, content.size());
    for (const auto& observer : {first, second}) {
        const auto calls = observer->calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), "started " + request.url);
        EXPECT_EQ(calls[calls.size() - 2], "progress " + request.url + " 300000/300000");
        EXPECT_EQ(calls.back(), "finished " + request.url + " ok");
    }

    // Requests that are not downloads are not observed.
    http->send(request);
    EXPECT_EQ(first->calls().back(), "finished " + request.url + " ok");

    // An observer withdrawn before a download hears nothing of it.
    secondRegistration.Unregister();
    const auto heardBefore = second->calls().size();
    http->download(request, temp.path() / "b.zip", {});
    EXPECT_EQ(second->calls().size(), heardBefore);
    EXPECT_EQ(first->calls().back(), "finished " + request.url + " ok");
    firstRegistration.Unregister();
}

// A holder may keep the client past the bundle's stop: the download it runs ends with the bundle
// instead of keeping the stopping host waiting, and nothing new starts.
TEST_F(HttpClientBundleTest, StoppingTheBundleEndsTheTransfersOfClientsStillHeld) {
    LoopbackServer server;
    server.addFile("a.zip", std::string(64 * 1024, 'a'));
    tripwire::testsupport::TempDirectory temp;
    const auto http = client();
    ASSERT_NE(http, nullptr);
    HttpRequest stalled;
    stalled.url = server.fileUrl("a.zip", "stall=1000");
    auto running = std::async(std::launch::async, [&] {
        try {
            http->download(stalled, temp.path() / "a.zip", {});
            return std::string("completed");
        } catch (const foundation::httpclient_core::HttpError& error) {
            return std::string(error.what());
        }
    });
    while (server.requests().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& bundle : framework.GetBundleContext().GetBundles())
        if (bundle.GetSymbolicName() == "foundation_httpclient")
            bundle.Stop();
    EXPECT_THAT(running.get(), testing::HasSubstr("closed"));

    HttpRequest later;
    later.url = server.fileUrl("a.zip");
    EXPECT_THROW(http->download(later, temp.path() / "b.zip", {}),
                 foundation::httpclient_core::HttpError);
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace

namespace {

// Both bundles as the module installs them: the proxy bundle answers from the user's settings
// and the client follows it, credentials included.
TEST(HttpClientWithProxyBundleTest, FollowsTheUsersProxySettings) {
    LoopbackServer server;
    server.addFile("a.zip", "content");
    ForwardProxy proxy{ForwardProxy::Credentials{"alice", "s3cret"}};
    tripwire::testsupport::ScopedVariable httpProxy("http_proxy", "http://alice:s3cret@127.0.0.1:" +
                                                                      std::to_string(proxy.port()));
    tripwire::testsupport::ScopedVariable noProxy("no_proxy", "");
    tripwire::testsupport::ScopedVariable noProxyUpper("NO_PROXY", "");

    cpp::Framework framework = cpp::FrameworkFactory().NewFramework();
    framework.Start();
    auto context = framework.GetBundleContext();
    for (const char* location : {QBHTTPPROXY_BUNDLE, QBHTTPCLIENT_BUNDLE})
        for (auto& bundle : context.InstallBundles(location))
            bundle.Start();
    {
        const auto client = context.GetService(context.GetServiceReference<HttpClient>());
        HttpRequest request;
        request.url = server.fileUrl("a.zip");
        const auto response = client->send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "content");
        EXPECT_EQ(proxy.forwarded(), std::vector<std::string>{request.url});
    }
    framework.Stop();
    framework.WaitForStop(std::chrono::seconds(10));
}

} // namespace
