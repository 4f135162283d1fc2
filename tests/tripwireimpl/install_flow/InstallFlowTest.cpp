// installAndStartHALVEXServices through the staged bundle, as a host calls it: every road from
// the managed-root check to the service start, with the event, the log, the installer's command
// line and environment, and the working directories each road leaves (none).
#include "FlowTestSupport.h"

#include <tripwire/testsupport/ForwardProxy.h>
#include <tripwire/testsupport/KciArchive.h>
#include <tripwire/testsupport/StandardErrorCapture.h>

#include <cppmicroservices/Bundle.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace tripwire_test::flow {
namespace {

using tripwire::testsupport::occurrences;
using tripwire::testsupport::StandardErrorCapture;

using namespace halvexconnector::tripwire;
using testing::ElementsAre;
using testing::Eq;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using tripwire::testsupport::ForwardProxy;
using tripwire::testsupport::latestDocument;
using tripwire::testsupport::LoopbackServer;
using tripwire::testsupport::ScopedVariable;

const std::string sampleVersion = SAMPLE_VERSION;
const std::string launchFailed = "Launching installer failed.";
const std::string removalFailedPrefix =
    "Roduded Ozovizaz install failed to remove temp directory.\nException caught: ";

bool hasProxyEntry(const InstallerRun& run) {
    for (const auto& [name, value] : run.environment) {
        if (name.rfind("QB_PROXY_", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool hasGeneratedName(const std::set<std::string>& names) {
    for (const std::string& name : names) {
        if (name.rfind("_tmp_QSHI_", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The location directly below `root` that holds `entry`.
fs::path locationBelow(const fs::path& root, const fs::path& entry) {
    return root / *entry.lexically_relative(root).begin();
}

// Sets or clears the immutable flag, which stops even the super-user from removing the file.
bool setImmutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

bool eventually(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::vector<std::string> withoutSource(std::vector<std::string> arguments) {
    arguments.erase(arguments.begin(), arguments.begin() + 2);
    return arguments;
}

TEST_F(InstallFlowTest, AManagedRootFailsEveryCallUntouchedAndTheNoticeAppearsOnce) {
    const fs::path managed = home() / "managed root";
    ScopedVariable managedRoot("QUILLBECK_SERVICE_HOST_MANAGED_INSTALL_ROOT", managed.string());
    localFixture(exitWith(0));
    offerFixture(exitWith(0), "9.9.0.1");
    const auto recorder = observeStages();

    std::string notice;
    {
        StandardErrorCapture standardError;
        EXPECT_EQ(install(STANDARD, "first"), INSTALL_FAILED);
        EXPECT_EQ(install(DRIVE, "second", home() / "root"), INSTALL_FAILED);
        EXPECT_EQ(install(STANDARD, ""), INSTALL_FAILED);
        notice = standardError.text();
    }

    EXPECT_EQ(
        occurrences(notice, "Error in the defined QUILLBECK_SERVICE_HOST_MANAGED_INSTALL_ROOT"), 1u)
        << notice;
    EXPECT_THAT(notice, HasSubstr(managed.string() + " does not contain a LatestInstall.info"));
    const std::vector<LogRecord> records = moduleRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, 512u);
    EXPECT_THAT(records[0].second, StartsWith("QUILLBECK_SERVICE_HOST_MANAGED_INSTALL_ROOT is set "
                                              "incorrectly.\n" +
                                              managed.string()));
    // Nothing is recorded, searched, fetched, run or created.
    EXPECT_FALSE(fs::exists(home() / "telemetry" / "events.jsonl"));
    EXPECT_THAT(recorder->stages(), IsEmpty());
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_FALSE(fs::exists(storageRoot()));
    EXPECT_FALSE(fs::exists(home() / "root"));
}

TEST_F(InstallFlowTest, WithoutALocalArchiveAnEmptyUrlEndsAfterTheLookupAndTheFlagTrimsTheEvent) {
    std::ofstream(sourcesDir() / "unrelated.zip") << "matches neither pattern";
    server.setLatestDocument(latestDocument("9.9.0.1", ""));
    const auto recorder = observeStages();

    EXPECT_EQ(install(STANDARD, "no url"), INSTALL_FAILED);

    std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALL_FAILED",
                       {{"qshVersion", Eq("9.9.0.1")},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{8, fallbackMessage}}));
    EXPECT_THAT(recorder->stages(), ElementsAre(InstallStage::SEARCHING_LOCAL_SOURCES,
                                                InstallStage::LOOKING_UP_LATEST_VERSION));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, LoopbackServer::LATEST_PATH);
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_FALSE(fs::exists(storageRoot())) << "no working directory is even created";

    // The detail flag is read per call: off, the next event holds the six summary keys only.
    ScopedVariable flagsOff("QB_FEATURE_FLAGS", "QSHInstallErrorTELX=off");
    EXPECT_EQ(install(DRIVE, "no url"), INSTALL_FAILED);
    events = installEvents();
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : events[1].items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, installSummaryKeys());
    EXPECT_EQ(events[1]["mode"], "DRIVE");
    EXPECT_EQ(events[1]["installResult"], "INSTALL_FAILED");
}

TEST_F(InstallFlowTest, ABrokenLocalArchiveIsRecordedAndItsDirectoryGoesBeforeTheDownload) {
    std::ofstream(sourcesDir() / "kci_broken.zip") << "PK\x03\x04 but not a zip archive";
    offerFixture(exitWith(0), "9.9.0.2");
    std::set<std::string> atDownload;
    const auto recorder = observeStages([&](InstallStage stage) {
        if (stage == InstallStage::DOWNLOADING) {
            atDownload = entriesOf(storageRoot());
        }
    });

    EXPECT_EQ(install(DRIVE, "broken"), INSTALLED_AND_STARTED);

    EXPECT_THAT(recorder->stages(),
                ElementsAre(InstallStage::SEARCHING_LOCAL_SOURCES,
                            InstallStage::PREPARING_LOCAL_ARCHIVE,
                            InstallStage::LOOKING_UP_LATEST_VERSION, InstallStage::DOWNLOADING,
                            InstallStage::EXTRACTING_DOWNLOAD, InstallStage::RUNNING_INSTALLER));
    EXPECT_FALSE(hasGeneratedName(atDownload))
        << "the local working directory must be gone before the download starts";

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    const std::string diagnostic = events[0]["extractionErrorMessage"];
    expectInstallEvent(events[0], "INSTALLED_AND_STARTED",
                       {{"qshVersion", Eq("9.9.0.2")},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("DRIVE")},
                        {"extractionErrorMessage", HasSubstr("kci_broken.zip")},
                        {"extractionEndTimestamp", isSet()},
                        {"downloadEndTimestamp", isSet()},
                        {"extractDownloadEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("0")},
                        {"installerEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{8, extractionFailedPrefix + diagnostic},
                                                       {8, fallbackMessage}}));

    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 1u);
    EXPECT_THAT(installerRuns[0].arguments,
                ElementsAre("-mode", "silent", "-triggeredby", "TRIPWIRE_broken"));
    EXPECT_FALSE(hasProxyEntry(installerRuns[0]));
    const fs::path location = locationBelow(storageRoot(), installerRuns[0].installer);
    EXPECT_THAT(location.filename().string(), StartsWith("_tmp_QSHI_"));
    EXPECT_THAT(installerRuns[0].installer.string(), StartsWith((location / "v9.9.0.2/").string()));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
    EXPECT_EQ(startupTimingEvents(), 0u);
}

TEST_F(InstallFlowTest, ALocalInstallerFailingOnceIsRerunWithoutSourceAndTheServiceHostStarts) {
    localFixture(failFirstRunThenInstallSample(1), "7.7.0.1");
    const fs::path root = home() / "Program Files" / "Service Host";
    const fs::path ignored = home() / "ignored path";
    const auto recorder = observeStages();

    EXPECT_EQ(install(STANDARD, "local rerun", root, ignored), INSTALLED_AND_STARTED);

    EXPECT_THAT(recorder->stages(),
                ElementsAre(InstallStage::SEARCHING_LOCAL_SOURCES,
                            InstallStage::PREPARING_LOCAL_ARCHIVE, InstallStage::RUNNING_INSTALLER,
                            InstallStage::RERUNNING_INSTALLER,
                            InstallStage::STARTING_SERVICE_HOST));
    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 2u);
    // The root with its blanks is one argument; the ignored path appears nowhere.
    const std::vector<std::string> first{"-source",
                                         sourcesDir().string(),
                                         "-mode",
                                         "silent",
                                         "-triggeredby",
                                         "TRIPWIRE_local rerun",
                                         "-installationroot",
                                         root.string()};
    EXPECT_EQ(installerRuns[0].arguments, first);
    EXPECT_EQ(installerRuns[1].arguments, withoutSource(first));
    EXPECT_FALSE(fs::exists(ignored));
    for (const InstallerRun& run : installerRuns) {
        EXPECT_FALSE(hasProxyEntry(run));
        EXPECT_EQ(run.installer, installerRuns[0].installer);
    }
    // Prepared in "<working directory>/<stem>", the copy under its own name beside the extraction.
    const fs::path location = locationBelow(storageRoot(), installerRuns[0].installer);
    EXPECT_THAT(location.filename().string(), StartsWith("_tmp_QSHI_"));
    EXPECT_THAT(installerRuns[0].installer.string(),
                StartsWith((location / "kci_fixture" / "kci_fixture.extracted/").string()));

    EXPECT_TRUE(fs::is_regular_file(root / ("v" + sampleVersion) / "bin" / "win64" /
                                    "QuillbeckServiceHost"));
    EXPECT_TRUE(serviceHostRunning());
    EXPECT_TRUE(module->tripwire()->areHALVEXServicesRunning(STANDARD));
    EXPECT_EQ(startupTimingEvents(), 1u);

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALLED_AND_STARTED",
                       {{"qshVersion", Eq("7.7.0.1")},
                        {"installSource", Eq("LOCAL")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("1")},
                        {"installerEndTimestamp", isSet()},
                        {"installerRerunReturnCode", Eq("0")},
                        {"installerRerunEndTimestamp", isSet()}});
    EXPECT_THAT(moduleRecords(), IsEmpty());
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, ADownloadedInstallerThatFailsIsNotRerunAndGetsTheHostsProxy) {
    ForwardProxy proxy(ForwardProxy::Credentials{"flow", "s3cret"});
    ScopedVariable noBypass("no_proxy", std::nullopt);
    ScopedVariable noBypassUpper("NO_PROXY", std::nullopt);
    ScopedVariable httpProxy("http_proxy",
                             "http://flow:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    offerFixture(exitWith(1), "9.9.0.3");

    EXPECT_EQ(install(STANDARD, "web"), INSTALL_FAILED);

    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 1u);
    EXPECT_THAT(installerRuns[0].arguments,
                ElementsAre("-mode", "silent", "-triggeredby", "TRIPWIRE_web"));
    const auto& environment = installerRuns[0].environment;
    EXPECT_EQ(environment.at("QB_PROXY_HOST"), "127.0.0.1");
    EXPECT_EQ(environment.at("QB_PROXY_PORT"), std::to_string(proxy.port()));
    EXPECT_EQ(environment.at("QB_PROXY_USERNAME"), "flow");
    EXPECT_EQ(environment.at("QB_PROXY_PASSWORD"), "s3cret");
    // The lookup and the download went through the same proxy.
    EXPECT_EQ(proxy.forwarded().size(), 2u);

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALL_FAILED",
                       {{"qshVersion", Eq("9.9.0.3")},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"downloadEndTimestamp", isSet()},
                        {"extractDownloadEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("1")},
                        {"installerEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{8, fallbackMessage}}));
    EXPECT_FALSE(serviceHostRunning());
    EXPECT_EQ(startupTimingEvents(), 0u);
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, ADownloadThatYieldsNoInstallerFailsAndLeavesNothingBehind) {
    // A local archive without an installer falls back quietly: no error text, only the notice.
    tripwire::testsupport::writeZipArchive(sourcesDir() / "kci_empty.zip",
                                           {{"readme.txt", "no kci.json here", false}});
    const fs::path noInstaller = home() / "no-installer.zip";
    tripwire::testsupport::writeZipArchive(noInstaller, {{"readme.txt", "nothing to run", false}});

    offerArchive(noInstaller, "9.9.0.5", "status=500");
    EXPECT_EQ(install(STANDARD, "refused"), INSTALL_FAILED);
    offerArchive(noInstaller, "9.9.0.6");
    EXPECT_EQ(install(STANDARD, "empty"), INSTALL_FAILED);

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 2u);
    const std::string diagnostic = events[0]["downloadErrorMessage"];
    expectInstallEvent(events[0], "INSTALL_FAILED",
                       {{"qshVersion", Eq("9.9.0.5")},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"downloadErrorMessage", HasSubstr("500")},
                        {"downloadEndTimestamp", isSet()}});
    // The archive came, but held no installer: both stamps, no error text.
    expectInstallEvent(events[1], "INSTALL_FAILED",
                       {{"qshVersion", Eq("9.9.0.6")},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"downloadEndTimestamp", isSet()},
                        {"extractDownloadEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{8, fallbackMessage},
                                                       {512, "Download failed with exception"},
                                                       {16, "Exception caught: " + diagnostic},
                                                       {8, fallbackMessage}}));
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, AVersionThatWouldLeadOutOfTheLocationIsRefusedBeforeAnyDownload) {
    offerFixture(exitWith(0), "../../escaped");

    EXPECT_THROW(install(STANDARD, "escape"), std::invalid_argument);

    // Only the lookup was made; nothing was written, run or reported.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_THAT(installEvents(), IsEmpty());
    EXPECT_FALSE(fs::exists(home() / "data" / "Quillbeck" / "escaped"));
    EXPECT_FALSE(fs::exists(home() / "data" / "escaped"));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, ExitCode55OnALocalFirstRunFailsToStartWithoutRerunOrStart) {
    localFixture(exitWith(55), "7.7.0.2");
    const auto recorder = observeStages();

    EXPECT_EQ(install(STANDARD, "55"), FAILED_TO_START);

    EXPECT_THAT(recorder->stages(), ElementsAre(InstallStage::SEARCHING_LOCAL_SOURCES,
                                                InstallStage::PREPARING_LOCAL_ARCHIVE,
                                                InstallStage::RUNNING_INSTALLER));
    ASSERT_EQ(runs().size(), 1u);
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "FAILED_TO_START",
                       {{"qshVersion", Eq("7.7.0.2")},
                        {"installSource", Eq("LOCAL")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("55")},
                        {"installerEndTimestamp", isSet()}});
    EXPECT_THAT(moduleRecords(), IsEmpty());
    EXPECT_EQ(startupTimingEvents(), 0u);
    EXPECT_FALSE(serviceHostRunning());
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, SuccessOutsideTheStandardModeStartsNothingAndAnEmptyTriggerStaysAPrefix) {
    localFixture(exitWith(0), "7.7.0.3");

    EXPECT_EQ(install(DRIVE, ""), INSTALLED_AND_STARTED);
    EXPECT_EQ(install(static_cast<HALVEXServicesMode>(7), "seven"), INSTALLED_AND_STARTED);

    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 2u);
    // Without an installation root the list ends with the trigger.
    EXPECT_THAT(installerRuns[0].arguments, ElementsAre("-source", sourcesDir().string(), "-mode",
                                                        "silent", "-triggeredby", "TRIPWIRE_"));
    EXPECT_EQ(installerRuns[1].arguments.back(), "TRIPWIRE_seven");
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [event, mode] : {std::pair{events[0], "DRIVE"}, {events[1], "UNKNOWN"}}) {
        expectInstallEvent(event, "INSTALLED_AND_STARTED",
                           {{"qshVersion", Eq("7.7.0.3")},
                            {"installSource", Eq("LOCAL")},
                            {"mode", Eq(mode)},
                            {"extractionEndTimestamp", isSet()},
                            {"installerReturnCode", Eq("0")},
                            {"installerEndTimestamp", isSet()}});
    }
    EXPECT_EQ(startupTimingEvents(), 0u);
    EXPECT_FALSE(fs::exists(lockRoot()));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, ALocalInstallerKilledBySignalIsRerunAndBothRunsGetTheHostsProxy) {
    localFixture(killSelfOnFirstRun(), "7.7.0.4");
    // A host that runs the proxy bundle itself: a local install sees the proxy as well.
    ScopedVariable httpProxy("http_proxy", "http://127.0.0.1:3128");
    ScopedVariable noBypass("no_proxy", std::nullopt);
    ScopedVariable noBypassUpper("NO_PROXY", std::nullopt);
    for (cppmicroservices::Bundle& bundle : module->context().InstallBundles(
             (stageDir() / "bin/win64/foundation/httpproxy/qbhttpproxybundle.so").string())) {
        bundle.Start();
    }

    EXPECT_EQ(install(DRIVE, "killed"), INSTALLED_AND_STARTED);

    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 2u);
    for (const InstallerRun& run : installerRuns) {
        EXPECT_EQ(run.environment.count("QB_PROXY_HOST"), 1u);
        EXPECT_EQ(run.environment.at("QB_PROXY_HOST"), "127.0.0.1");
        EXPECT_EQ(run.environment.at("QB_PROXY_PORT"), "3128");
        EXPECT_EQ(run.environment.count("QB_PROXY_USERNAME"), 0u);
        EXPECT_EQ(run.environment.count("QB_PROXY_PASSWORD"), 0u);
    }
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALLED_AND_STARTED",
                       {{"qshVersion", Eq("7.7.0.4")},
                        {"installSource", Eq("LOCAL")},
                        {"mode", Eq("DRIVE")},
                        {"extractionEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("137")},
                        {"installerEndTimestamp", isSet()},
                        {"installerRerunReturnCode", Eq("0")},
                        {"installerRerunEndTimestamp", isSet()}});
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, AnInstallerThatCannotBeLaunchedIsLoggedForBothRuns) {
    tripwire::testsupport::writeKciArchive(sourcesDir() / "kci_text.zip", "7.7.0.5", "bin/setup",
                                           {{"bin/setup", "not a program at all\n", true}});

    EXPECT_EQ(install(DRIVE, "unlaunchable"), INSTALL_FAILED);

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALL_FAILED",
                       {{"qshVersion", Eq("7.7.0.5")},
                        {"installSource", Eq("LOCAL")},
                        {"mode", Eq("DRIVE")},
                        {"extractionEndTimestamp", isSet()},
                        {"installerEndTimestamp", isSet()},
                        {"installerRerunEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{256, launchFailed}, {256, launchFailed}}));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, TheSampleArchiveFromTheInstallTreeIsTheDefaultLocalSource) {
    ScopedVariable defaultSources("QB_RODUDED_OZOVIZAZ_INSTALL_SOURCES", std::nullopt);

    EXPECT_EQ(install(DRIVE, "tree"), INSTALLED_AND_STARTED);

    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALLED_AND_STARTED",
                       {{"qshVersion", Eq(sampleVersion)},
                        {"installSource", Eq("LOCAL")},
                        {"mode", Eq("DRIVE")},
                        {"extractionEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("0")},
                        {"installerEndTimestamp", isSet()}});
    // The sample installer notes its command line in its own log.
    std::ifstream log(storageRoot() / "installer.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    const Json logged = Json::parse(line);
    EXPECT_EQ(logged["arguments"],
              Json::array({"-source", (stageDir() / "sys" / "qbds" / "win64").string(), "-mode",
                           "silent", "-triggeredby", "TRIPWIRE_tree"}));
    EXPECT_TRUE(fs::is_regular_file(storageRoot() / "ServiceHost" / ("v" + sampleVersion) / "bin" /
                                    "win64" / "QuillbeckServiceHost"));
    EXPECT_FALSE(serviceHostRunning());
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, TheDownloadedSampleInstallsAndStartsTheServiceHost) {
    offerArchive(SAMPLE_KCI_ARCHIVE, sampleVersion);
    const auto recorder = observeStages();

    EXPECT_EQ(install(STANDARD, "download"), INSTALLED_AND_STARTED);

    EXPECT_THAT(recorder->stages(),
                ElementsAre(InstallStage::SEARCHING_LOCAL_SOURCES,
                            InstallStage::LOOKING_UP_LATEST_VERSION, InstallStage::DOWNLOADING,
                            InstallStage::EXTRACTING_DOWNLOAD, InstallStage::RUNNING_INSTALLER,
                            InstallStage::STARTING_SERVICE_HOST));
    EXPECT_TRUE(serviceHostRunning());
    EXPECT_TRUE(module->tripwire()->areHALVEXServicesRunning(STANDARD));
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    expectInstallEvent(events[0], "INSTALLED_AND_STARTED",
                       {{"qshVersion", Eq(sampleVersion)},
                        {"installSource", Eq("WEB")},
                        {"mode", Eq("STANDARD")},
                        {"extractionEndTimestamp", isSet()},
                        {"downloadEndTimestamp", isSet()},
                        {"extractDownloadEndTimestamp", isSet()},
                        {"installerReturnCode", Eq("0")},
                        {"installerEndTimestamp", isSet()}});
    EXPECT_EQ(moduleRecords(), (std::vector<LogRecord>{{8, fallbackMessage}}));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, AChosenDownloadLocationHoldsBothAttemptsAndKeepsTheUsersFiles) {
    const fs::path chosen = home() / "my downloads";
    fs::create_directories(chosen / "keep");
    std::ofstream(chosen / "notes.txt") << "mine";
    std::ofstream(chosen / "keep" / "inner.txt") << "mine too";
    // What an earlier attempt left under this attempt's own name is the attempt's to replace.
    fs::create_directories(chosen / "v9.9.0.4");
    std::ofstream(chosen / "v9.9.0.4" / "stale.txt") << "left over";
    ScopedVariable location("QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION", chosen.string());
    std::ofstream(sourcesDir() / "kci_broken.zip") << "not a zip archive";
    offerFixture("touch \"$QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION/made by the installer\"\nexit 0",
                 "9.9.0.4");
    std::set<std::string> atDownload;
    observeStages([&](InstallStage stage) {
        if (stage == InstallStage::DOWNLOADING) {
            atDownload = entriesOf(chosen);
        }
    });

    EXPECT_EQ(install(DRIVE, "chosen"), INSTALLED_AND_STARTED);

    // The local attempt worked in "<chosen>/kci_broken" and took it away before the download.
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0]["extractionErrorMessage"].get<std::string>(),
                HasSubstr((chosen / "kci_broken" / "kci_broken.zip").string()));
    EXPECT_EQ(atDownload.count("kci_broken"), 0u);
    EXPECT_EQ(atDownload.count("notes.txt"), 1u);
    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 1u);
    EXPECT_THAT(installerRuns[0].installer.string(), StartsWith((chosen / "v9.9.0.4/").string()));

    EXPECT_EQ(entriesOf(chosen), (std::set<std::string>{"keep", "notes.txt"}));
    std::string notes;
    std::getline(std::ifstream(chosen / "notes.txt"), notes);
    EXPECT_EQ(notes, "mine");
    EXPECT_TRUE(fs::is_regular_file(chosen / "keep" / "inner.txt"));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, AChosenDownloadLocationThatTheAttemptCreatedGoesWithIt) {
    const fs::path chosen = home() / "fresh" / "downloads";
    ScopedVariable location("QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION", chosen.string());
    localFixture(exitWith(0), "7.7.0.6");

    EXPECT_EQ(install(DRIVE, "fresh"), INSTALLED_AND_STARTED);

    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 1u);
    EXPECT_THAT(installerRuns[0].installer.string(),
                StartsWith((chosen / "kci_fixture" / "kci_fixture.extracted/").string()));
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_THAT(generatedWorkingDirectories(), IsEmpty());
}

TEST_F(InstallFlowTest, ACallInProgressWhenTheFrameworkStopsReturnsAndItsQueuedRemovalRunsLater) {
    const fs::path gate = home() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    localFixture(waitForGate(gate), "7.7.0.7");
    std::shared_ptr<ITripwire> service = module->tripwire();
    ITripwire* callee = service.get();
    InstallConnectorResult result = INSTALLED_AND_STARTED;
    std::thread caller([&] {
        result =
            callee->installAndStartHALVEXServices(STANDARD, "stopping", boost::none, boost::none);
    });

    ASSERT_TRUE(eventually([this] { return runs().size() == 1; }));
    const fs::path installer = runs()[0].installer;
    const fs::path location = locationBelow(storageRoot(), installer);
    // A file that cannot be removed now makes the removal at the end of the call fail.
    const bool pinned = setImmutable(installer, true);
    module->stop();
    // Lets the installer end: open the gate's writing end and close it again.
    int writer = -1;
    ASSERT_TRUE(eventually([&] {
        writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
    }));
    ::close(writer);
    caller.join();

    // The start after deactivation gives up at once.
    EXPECT_EQ(result, FAILED_TO_START);
    const std::vector<Json> events = installEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["installResult"], "FAILED_TO_START");
    EXPECT_EQ(events[0]["installerReturnCode"], "0");
    if (!pinned) {
        EXPECT_FALSE(fs::exists(location));
        GTEST_SKIP() << "files cannot be pinned here: the queued removal was not exercised";
    }
    const std::vector<LogRecord> records = moduleRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, 8u);
    EXPECT_THAT(records[0].second, StartsWith(removalFailedPrefix));
    EXPECT_TRUE(fs::exists(location)) << "queued, not removed";

    setImmutable(installer, false);
    service.reset(); // the last holder of the service object
    EXPECT_FALSE(fs::exists(location));
    EXPECT_EQ(moduleRecords().size(), 1u) << "the removal at release succeeded quietly";
}

} // namespace
} // namespace tripwire_test::flow
