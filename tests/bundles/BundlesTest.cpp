// Both bundles as the host runs them: installed into a framework, registering their services,
// the client asking the framework's proxy and observer services anew for every request.
#include "RecordingObserver.h"

#include <foundation/httpclient_core/HttpClient.h>
#include <foundation/httpclient_core/HttpError.h>

#include <tripwire/testsupport/ForwardProxy.h>
#include <tripwire/testsupport/LoopbackServer.h>
#include <tripwire/testsupport/ModuleHome.h>
#include <tripwire/testsupport/TempDirectory.h>
#include <tripwire/testsupport/Thrown.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace {

namespace cpp = cppmicroservices;
using namespace foundation::httpclient_core;
using namespace tripwire::testsupport;

struct BundlesTest : testing::Test {
    // No proxy setting of the machine running the tests may leak in.
    std::vector<std::unique_ptr<ScopedVariable>> unset;
    LoopbackServer server;
    TempDirectory temp;
    HttpRequest request;
    RunningFramework framework;

    BundlesTest() {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
            unset.push_back(std::make_unique<ScopedVariable>(name, std::nullopt));
        server.addFile("a.zip", std::string(300000, 'x'));
        request.url = server.fileUrl("a.zip");
    }
    cpp::Bundle install(const char* location) {
        auto bundle = framework.context().InstallBundles(location).at(0);
        bundle.Start();
        return bundle;
    }
};

// The user's settings are read at every request, until the proxy bundle stops.
TEST_F(BundlesTest, ClientFollowsTheProxyBundleAskedForEveryRequestUntilItStops) {
    ForwardProxy proxy{ForwardProxy::Credentials{"alice", "s3cret"}};
    install(QBHTTPCLIENT_BUNDLE);
    const auto http = framework.service<HttpClient>();
    EXPECT_EQ(http->send(request).status, 200) << "no proxy service yet: direct";
    auto proxyBundle = install(QBHTTPPROXY_BUNDLE);
    ScopedVariable httpProxy("http_proxy",
                             "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    {
        ScopedVariable noProxy("NO_PROXY", "127.0.0.1");
        EXPECT_EQ(http->send(request).status, 200);
        EXPECT_TRUE(proxy.forwarded().empty());
    }
    EXPECT_EQ(http->send(request).status, 200);
    EXPECT_EQ(proxy.forwarded(), std::vector<std::string>{request.url}) << "credentials included";
    proxyBundle.Stop();
    EXPECT_EQ(http->send(request).status, 200);
    EXPECT_EQ(proxy.forwarded().size(), 1u);
}

// Observers are those registered when a download starts (one list of several is the
// ObservedHttpClient tests').
TEST_F(BundlesTest, ClientTellsTheObserversRegisteredWhenADownloadStarts) {
    install(QBHTTPCLIENT_BUNDLE);
    const auto observer = std::make_shared<RecordingObserver>();
    auto registration = framework.offer<TransferObserver>(observer);
    const auto http = framework.service<HttpClient>();
    http->download(request, temp / "a.zip", {});
    EXPECT_EQ(observer->calls.back(), "finished " + request.url + " ok");
    registration.Unregister();
    const auto heard = observer->calls.size();
    http->download(request, temp / "b.zip", {});
    EXPECT_EQ(observer->calls.size(), heard);
}

// A holder may keep the client past the bundle's stop: the download it runs, or the wait before
// its next try, ends with the bundle instead of keeping the stopping host waiting, and nothing
// new starts.
TEST_F(BundlesTest, StoppingTheClientBundleEndsTheTransfersAndRetriesOfClientsStillHeld) {
    ScopedVariable delay("QB_HTTPCLIENT_RETRY_DELAY_MS", "600000"); // only a stop ends the wait
    auto bundle = install(QBHTTPCLIENT_BUNDLE);
    for (const char* fault : {"stall=1000", "cut=100"}) {
        bundle.Start();
        const auto http = framework.service<HttpClient>();
        HttpRequest held;
        held.url = server.fileUrl("a.zip", fault);
        const auto before = server.requests().size();
        auto running = std::async(std::launch::async, [&] {
            return whatThrown<HttpError>([&] { http->download(held, temp / "a.zip", {}); });
        });
        while (server.requests().size() == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bundle.Stop();
        EXPECT_THAT(running.get(), testing::HasSubstr("closed")) << fault;
        EXPECT_EQ(framework.service<HttpClient>(), nullptr);
        EXPECT_THROW(http->download(request, temp / "b.zip", {}), HttpError);
        EXPECT_EQ(server.requests().size(), before + 1) << fault;
    }
}

} // namespace
