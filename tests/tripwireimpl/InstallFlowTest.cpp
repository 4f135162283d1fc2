// installAndStartHALVEXServices through the staged bundle, as a host calls it: every road from
// the managed-root check to the service start, with the event, the log, the stages, the
// installer's command line and environment, and the working directories each road leaves (none).
#include "InstallEventKeys.h"

#include "halvexconnector/tripwire/IInstallObserver.h"
#include "halvexconnector/tripwire/ITripwire.h"

#include <fl/filesystem/path_conversion.h>
#include <foundation/log/testing/RecordCapture.h>

#include <tripwire/testsupport/ForwardProxy.h>
#include <tripwire/testsupport/KciArchive.h>
#include <tripwire/testsupport/ModuleHome.h>
#include <tripwire/testsupport/StandardErrorCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace tripwire_test {
namespace {

namespace fs = std::filesystem;
using namespace halvexconnector::tripwire;
using namespace ::tripwire::testsupport;
using testing::ElementsAre;
using testing::Eq;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Matcher;
using testing::StartsWith;
using Stage = InstallStage;

const std::string sampleVersion = SAMPLE_VERSION;
const std::string fallback =
    "Roduded Ozovizaz install expected to find sources but did not, falling back to download.";
const Matcher<const std::string&> isSet = testing::Not(IsEmpty());
using Fields = std::map<std::string, Matcher<const std::string&>>;
using Records = std::vector<std::pair<unsigned, Matcher<const std::string&>>>;

// Every fixture installer first records itself in a directory of its own below
// $TRIPWIRE_FIXTURE_RUNS, numbered in the order the runs started: its arguments, its proxy
// variables, and its own path; "recorded" appears last.
const std::string recordingPreamble = R"(runs="${TRIPWIRE_FIXTURE_RUNS:?}"
mkdir -p "$runs"
n=1
while ! mkdir "$runs/$n" 2>/dev/null; do n=$((n + 1)); done
printf '%s\n' "$@" > "$runs/$n/arguments"
env | grep '^QB_PROXY_' | LC_ALL=C sort > "$runs/$n/environment"
printf '%s' "$0" > "$runs/$n/installer"
: > "$runs/$n/recorded"
)";

std::set<fs::path> entries(const fs::path& directory) {
    return {fs::directory_iterator(directory), fs::directory_iterator()};
}

struct InstallerRun {
    std::vector<std::string> arguments;
    std::vector<std::string> proxyVariables;
    fs::path installer;
};

// Stages arrive on the installing thread, read once the call has returned.
struct StageRecorder : IInstallObserver {
    explicit StageRecorder(std::function<void(Stage)> onStage) : onStage(std::move(onStage)) {}
    void installStageEntered(Stage stage) override {
        stages.push_back(stage);
        if (onStage) {
            onStage(stage);
        }
    }
    std::function<void(Stage)> onStage;
    std::vector<Stage> stages;
};

class InstallFlow : public testing::Test {
public: // the rows of the table arrange through these
    InstallFlow() { home.set("TRIPWIRE_FIXTURE_RUNS", (home / "runs").string()); }

    fs::path localFixture(const std::string& body, const std::string& version = "7.7.0.1") const {
        const fs::path archive = home.sources() / "kci_fixture.zip";
        writeScriptKciArchive(archive, version, recordingPreamble + body);
        return archive;
    }
    void offerFixture(const std::string& body, const std::string& version) {
        const fs::path archive = home / ("offered-" + std::to_string(++offered) + ".zip");
        writeScriptKciArchive(archive, version, recordingPreamble + body);
        home.offer(archive, version);
    }
    std::shared_ptr<ITripwire> tripwire() const { return module->service<ITripwire>(); }
    InstallConnectorResult install(HALVEXServicesMode mode, const std::string& trigger,
                                   const std::optional<fs::path>& root = std::nullopt,
                                   const std::optional<fs::path>& ignored = std::nullopt) {
        const auto flPath = [](const std::optional<fs::path>& path) {
            return path ? boost::make_optional(fl::filesystem::path_from_native(*path))
                        : boost::none;
        };
        return tripwire()->installAndStartHALVEXServices(mode, trigger, flPath(ignored),
                                                         flPath(root));
    }
    std::shared_ptr<StageRecorder> observeStages(std::function<void(Stage)> onStage = {}) {
        auto recorder = std::make_shared<StageRecorder>(std::move(onStage));
        module->offer<IInstallObserver>(recorder);
        return recorder;
    }
    std::vector<InstallerRun> runs() const {
        std::vector<InstallerRun> result;
        for (int n = 1; fs::exists(home / "runs" / std::to_string(n) / "recorded"); ++n) {
            const fs::path directory = home / "runs" / std::to_string(n);
            result.push_back({linesOf(directory / "arguments"), linesOf(directory / "environment"),
                              readFile(directory / "installer")});
        }
        return result;
    }
    // The one event of the test: the keys in order, the result, the given fields, every other
    // field empty, and each stage's stamp after the one before it.
    void expectEvent(const std::string& result, const Fields& fields) const {
        const std::vector<Json> events = home.events();
        ASSERT_EQ(events.size(), 1u);
        const Json& data = events[0];
        ASSERT_EQ(keysOf(data), installEventKeys);
        EXPECT_EQ(data["installResult"], result);
        std::string previous = data["startTimestamp"];
        EXPECT_THAT(previous, isSet);
        for (const std::string& key : installEventKeys) {
            if (key == "startTimestamp" || key == "endTimestamp" || key == "installResult") {
                continue;
            }
            const std::string value = data[key];
            EXPECT_THAT(value, fields.count(key) != 0 ? fields.at(key)
                                                      : Matcher<const std::string&>(IsEmpty()))
                << key;
            if (key.ends_with("Timestamp") && !value.empty()) {
                EXPECT_LE(previous, value) << key;
                previous = value;
            }
        }
        EXPECT_LE(previous, data["endTimestamp"].get<std::string>());
    }
    void expectRecords(const Records& expected) const {
        const auto records = capture.records("halvexconnector::tripwireimpl");
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].severity, expected[i].first) << i;
            EXPECT_THAT(records[i].message, expected[i].second) << i;
        }
    }
    ModuleHome home{"QSHInstallErrorTELX,QSHTripwireStartupTELX"};
    foundation::log::testing::RecordCapture capture;
    std::unique_ptr<RunningFramework> module =
        std::make_unique<RunningFramework>(RunningFramework::withModule());
    int offered = 0;
};

// One call and what it must leave: in the rows, "<home>" and "<sources>" stand for the test's.
struct Road {
    std::string name;
    HALVEXServicesMode mode;
    std::string trigger;
    InstallConnectorResult result;
    std::vector<Stage> stages;
    Fields fields;
    Records records;
    std::vector<std::vector<std::string>> runArguments;
    bool serviceHostStarted;
    std::function<void(InstallFlow&)> arrange;
};

class Roads : public InstallFlow, public testing::WithParamInterface<Road> {
protected:
    std::string expand(std::string text) const {
        for (const auto& [name, value] : {std::pair<std::string, fs::path>{"<home>", home.path()},
                                          {"<sources>", home.sources()}}) {
            if (const auto at = text.find(name); at != std::string::npos) {
                text.replace(at, name.size(), value.string());
            }
        }
        return text;
    }
};

TEST_P(Roads, EndAsTheyMust) {
    const Road& road = GetParam();
    road.arrange(*this);
    const auto recorder = observeStages();
    EXPECT_EQ(install(road.mode, road.trigger, fs::path(expand("<home>/Program Files/Host")),
                      home / "ignored"),
              road.result);
    EXPECT_EQ(recorder->stages, road.stages);
    expectEvent(road.result == INSTALLED_AND_STARTED ? "INSTALLED_AND_STARTED"
                : road.result == FAILED_TO_START     ? "FAILED_TO_START"
                                                     : "INSTALL_FAILED",
                road.fields);
    expectRecords(road.records);
    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), road.runArguments.size());
    for (std::size_t i = 0; i < installerRuns.size(); ++i) {
        std::vector<std::string> expected;
        for (const std::string& argument : road.runArguments[i]) {
            expected.push_back(expand(argument));
        }
        EXPECT_EQ(installerRuns[i].arguments, expected) << "run " << i;
        EXPECT_THAT(installerRuns[i].proxyVariables, IsEmpty());
        EXPECT_EQ(installerRuns[i].installer, installerRuns[0].installer) << "the same for a rerun";
    }
    EXPECT_EQ(home.agentRunning(), road.serviceHostStarted);
    EXPECT_EQ(tripwire()->areHALVEXServicesRunning(STANDARD), road.serviceHostStarted);
    EXPECT_EQ(home.events("HX_QSH_STARTUP_TIMING").size(), road.serviceHostStarted ? 1u : 0u);
    EXPECT_FALSE(fs::exists(home / "ignored"));
    EXPECT_THAT(home.workingDirectories(), IsEmpty());
}

const std::vector<std::string> rootArguments{"-installationroot", "<home>/Program Files/Host"};
std::vector<std::string> arguments(const std::string& trigger, bool local) {
    std::vector<std::string> list{"-mode", "silent", "-triggeredby", "TRIPWIRE_" + trigger};
    if (local) {
        list.insert(list.begin(), {"-source", "<sources>"});
    }
    list.insert(list.end(), rootArguments.begin(), rootArguments.end());
    return list;
}
const Records fellBack{{8, Eq(fallback)}};
const Records downloadFailed{{8, Eq(fallback)},
                             {512, Eq("Download failed with exception")},
                             {16, StartsWith("Exception caught: ")}};
const std::vector<Stage> localRun{Stage::SEARCHING_LOCAL_SOURCES, Stage::PREPARING_LOCAL_ARCHIVE,
                                  Stage::RUNNING_INSTALLER};
const std::vector<Stage> lookup{Stage::SEARCHING_LOCAL_SOURCES, Stage::LOOKING_UP_LATEST_VERSION};
const std::vector<Stage> download{Stage::SEARCHING_LOCAL_SOURCES, Stage::LOOKING_UP_LATEST_VERSION,
                                  Stage::DOWNLOADING, Stage::EXTRACTING_DOWNLOAD};
std::vector<Stage> operator+(std::vector<Stage> stages, const std::vector<Stage>& more) {
    stages.insert(stages.end(), more.begin(), more.end());
    return stages;
}
Fields local(const std::string& version, HALVEXServicesMode mode, Fields more) {
    more.insert({{"qshVersion", Eq(version)},
                 {"installSource", Eq("LOCAL")},
                 {"mode", Eq(mode == STANDARD ? "STANDARD" : "DRIVE")},
                 {"extractionEndTimestamp", isSet}});
    return more;
}
Fields web(const std::string& version, HALVEXServicesMode mode, Fields more) {
    more = local(version, mode, std::move(more));
    more.erase("installSource");
    more.insert({{"installSource", Eq("WEB")}, {"downloadEndTimestamp", isSet}});
    return more;
}
const Fields ranOnce{{"installerReturnCode", Eq("0")}, {"installerEndTimestamp", isSet}};
const Fields ranTwice{{"installerReturnCode", Eq("1")},
                      {"installerEndTimestamp", isSet},
                      {"installerRerunReturnCode", Eq("0")},
                      {"installerRerunEndTimestamp", isSet}};

std::vector<Road> roads() {
    std::vector<Road> all;
    all.push_back(Road("EmptyUrlEndsAfterTheLookup", STANDARD, "no url", INSTALL_FAILED, lookup,
                       local("9.9.0.1", STANDARD, {{"installSource", Eq("WEB")}}), fellBack, {},
                       false, [](InstallFlow& t) {
                           std::ofstream(t.home.sources() / "unrelated.zip")
                               << "matches no pattern";
                           t.home.server().setLatestDocument(latestDocument("9.9.0.1", ""));
                       }));
    all.push_back(Road(
        "BrokenLocalArchiveFallsBackToTheDownload", DRIVE, "broken", INSTALLED_AND_STARTED,
        std::vector<Stage>{Stage::SEARCHING_LOCAL_SOURCES, Stage::PREPARING_LOCAL_ARCHIVE,
                           Stage::LOOKING_UP_LATEST_VERSION, Stage::DOWNLOADING,
                           Stage::EXTRACTING_DOWNLOAD, Stage::RUNNING_INSTALLER},
        web("9.9.0.2", DRIVE,
            {{"extractionErrorMessage", HasSubstr("kci_broken.zip")},
             {"extractDownloadEndTimestamp", isSet},
             *ranOnce.begin(),
             *ranOnce.rbegin()}),
        {{8, StartsWith("Roduded Ozovizaz install failed to extract zip.\nException caught: ")},
         {8, Eq(fallback)}},
        {arguments("broken", false)}, false, [](InstallFlow& t) {
            std::ofstream(t.home.sources() / "kci_broken.zip") << "PK\x03\x04 but no zip";
            t.offerFixture("exit 0", "9.9.0.2");
        }));
    all.push_back(
        Road("DownloadRefused", STANDARD, "refused", INSTALL_FAILED,
             std::vector<Stage>{Stage::SEARCHING_LOCAL_SOURCES, Stage::PREPARING_LOCAL_ARCHIVE,
                                Stage::LOOKING_UP_LATEST_VERSION, Stage::DOWNLOADING},
             web("9.9.0.5", STANDARD, {{"downloadErrorMessage", HasSubstr("500")}}), downloadFailed,
             {}, false, [](InstallFlow& t) {
                 // A local archive without an installer falls back quietly.
                 writeZipArchive(t.home.sources() / "kci_empty.zip", {{"readme.txt", "", false}});
                 t.home.offer(t.home.sources() / "kci_empty.zip", "9.9.0.5", "status=500");
             }));
    all.push_back(Road("AnUnsignedDocumentIsRefusedBeforeAnyDownload", STANDARD, "unsigned",
                       INSTALL_FAILED, lookup,
                       local("", STANDARD,
                             {{"installSource", Eq("WEB")},
                              {"downloadErrorMessage", HasSubstr("it is not signed")},
                              {"downloadEndTimestamp", isSet}}),
                       downloadFailed, {}, false, [](InstallFlow& t) {
                           t.offerFixture("exit 0", "9.9.0.7");
                           t.home.server().setLatestSignature(std::nullopt);
                       }));
    all.push_back(
        Road("DownloadIsNoArchive", STANDARD, "text", INSTALL_FAILED, download,
             web("9.9.0.6", STANDARD,
                 {{"extractDownloadErrorMessage", isSet}, {"extractDownloadEndTimestamp", isSet}}),
             downloadFailed, {}, false, [](InstallFlow& t) {
                 std::ofstream(t.home / "text.zip") << "not a zip archive";
                 t.home.offer(t.home / "text.zip", "9.9.0.6");
             }));
    all.push_back(
        Road("DownloadHoldsNoInstaller", STANDARD, "empty", INSTALL_FAILED, download,
             web("", STANDARD, {{"extractDownloadEndTimestamp", isSet}}), fellBack, {}, false,
             [](InstallFlow& t) {
                 writeZipArchive(t.home / "plain.zip", {{"readme.txt", "nothing to run", false}});
                 t.home.offer(t.home / "plain.zip", "");
             }));
    all.push_back(Road("ExitCode55IsNotRerun", STANDARD, "55", FAILED_TO_START, localRun,
                       local("7.7.0.2", STANDARD,
                             {{"installerReturnCode", Eq("55")}, {"installerEndTimestamp", isSet}}),
                       {}, {arguments("55", true)}, false,
                       [](InstallFlow& t) { t.localFixture("exit 55", "7.7.0.2"); }));
    all.push_back(Road("AnEmptyTriggerOutsideTheStandardModeStartsNothing", DRIVE, "",
                       INSTALLED_AND_STARTED, localRun, local("7.7.0.3", DRIVE, ranOnce), {},
                       {arguments("", true)}, false,
                       [](InstallFlow& t) { t.localFixture("exit 0", "7.7.0.3"); }));
    all.push_back(Road(
        "AFailingLocalRunIsRerunWithoutSourceAndStartsTheServiceHost", STANDARD, "local rerun",
        INSTALLED_AND_STARTED,
        localRun + std::vector<Stage>{Stage::RERUNNING_INSTALLER, Stage::STARTING_SERVICE_HOST},
        local("7.7.0.1", STANDARD, ranTwice), {},
        {arguments("local rerun", true), arguments("local rerun", false)}, true,
        [](InstallFlow& t) {
            t.localFixture("if [ \"$1\" = -source ]; then exit 1; fi\nexec '" +
                               staged::sample("QuillbeckServiceHostInstaller").string() +
                               "' \"$@\"",
                           "7.7.0.1");
        }));
    all.push_back(Road(
        "AnInstallerKilledBySignalIsRerun", DRIVE, "killed", INSTALLED_AND_STARTED,
        localRun + std::vector<Stage>{Stage::RERUNNING_INSTALLER},
        local("7.7.0.4", DRIVE,
              [] {
                  Fields fields = ranTwice;
                  fields.at("installerReturnCode") = Eq("137");
                  return fields;
              }()),
        {}, {arguments("killed", true), arguments("killed", false)}, false, [](InstallFlow& t) {
            t.localFixture("if [ \"$1\" = -source ]; then kill -KILL $$; fi", "7.7.0.4");
        }));
    all.push_back(
        Road("AnInstallerThatCannotBeLaunchedIsLoggedForBothRuns", DRIVE, "unlaunchable",
             INSTALL_FAILED, localRun + std::vector<Stage>{Stage::RERUNNING_INSTALLER},
             local("7.7.0.5", DRIVE,
                   {{"installerEndTimestamp", isSet}, {"installerRerunEndTimestamp", isSet}}),
             {{256, Eq("Launching installer failed.")}, {256, Eq("Launching installer failed.")}},
             {}, false, [](InstallFlow& t) {
                 writeKciArchive(t.home.sources() / "kci_text.zip", "7.7.0.5", "bin/setup",
                                 {{"bin/setup", "not a program at all\n", true}});
             }));
    all.push_back(
        Road("TheDownloadedSampleInstallsAndStartsTheServiceHost", STANDARD, "download",
             INSTALLED_AND_STARTED,
             download + std::vector<Stage>{Stage::RUNNING_INSTALLER, Stage::STARTING_SERVICE_HOST},
             web(sampleVersion, STANDARD,
                 {{"extractDownloadEndTimestamp", isSet}, *ranOnce.begin(), *ranOnce.rbegin()}),
             fellBack, {}, true,
             [](InstallFlow& t) { t.home.offer(staged::kciArchive(), sampleVersion); }));
    return all;
}

INSTANTIATE_TEST_SUITE_P(InstallFlow, Roads, testing::ValuesIn(roads()),
                         [](const auto& info) { return info.param.name; });

TEST_F(InstallFlow, AManagedRootFailsEveryCallUntouchedAndTheNoticeAppearsOnce) {
    const fs::path managed = home / "managed root";
    home.set("QUILLBECK_SERVICE_HOST_MANAGED_INSTALL_ROOT", managed.string());
    localFixture("exit 0");
    offerFixture("exit 0", "9.9.0.1");
    const auto recorder = observeStages();
    StandardErrorCapture standardError;
    EXPECT_EQ(install(STANDARD, "first"), INSTALL_FAILED);
    EXPECT_EQ(install(DRIVE, "second", home / "root"), INSTALL_FAILED);
    EXPECT_EQ(occurrences(standardError.text(), managed.string() + " does not contain"), 1u);
    expectRecords({{512, StartsWith("QUILLBECK_SERVICE_HOST_MANAGED_INSTALL_ROOT is set "
                                    "incorrectly.\n" +
                                    managed.string())}});
    EXPECT_THAT(home.events(), IsEmpty());
    EXPECT_THAT(recorder->stages, IsEmpty());
    EXPECT_THAT(home.server().requests(), IsEmpty());
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_FALSE(fs::exists(home.storageRoot()));
    EXPECT_FALSE(fs::exists(home / "root"));
}

// Watching is a courtesy to the host: an observer that throws at every call changes nothing.
TEST_F(InstallFlow, AnObserverThatThrowsChangesNothing) {
    struct Throwing final : IInstallObserver {
        void installStageEntered(Stage) override { throw std::runtime_error("entered"); }
        void installStageFailed(Stage, const std::string&) override { throw 0; }
        void installerDownloadStarted(const std::string&, const std::string&) override { throw 0; }
    };
    module->offer<IInstallObserver>(std::make_shared<Throwing>());
    offerFixture("exit 1", "9.9.0.5");
    EXPECT_EQ(install(DRIVE, "throwing"), INSTALL_FAILED);
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(home.events().at(0)["installResult"], "INSTALL_FAILED");
}

TEST_F(InstallFlow, AFailedLookupOrAVersionLeadingOutOfTheLocationThrowsBeforeAnyDownload) {
    home.server().setLatestDocument("unavailable", 500);
    EXPECT_ANY_THROW(install(STANDARD, "lookup"));
    for (const std::string version : {"../../escaped", "1\\..\\..\\escaped"}) {
        offerFixture("exit 0", version);
        EXPECT_THROW(install(STANDARD, "escape"), std::invalid_argument);
    }
    EXPECT_EQ(home.server().requests().size(), 5u) << "only the lookups (two signed)";
    EXPECT_THAT(runs(), IsEmpty());
    EXPECT_THAT(home.events(), IsEmpty());
    EXPECT_FALSE(fs::exists(home / "data/escaped"));
    EXPECT_FALSE(fs::exists(home / "data/Quillbeck/escaped"));
    // The HTTP client came from the proxy bundle, then the client bundle, once.
    EXPECT_THAT(module->bundleNames(),
                ElementsAre("declarative_services", "com_quillbeck_tripwireimpl",
                            "foundation_httpproxy", "foundation_httpclient"));
}

TEST_F(InstallFlow, TheHostsProxyReachesTheLookupTheDownloadAndEveryInstallerRun) {
    ForwardProxy proxy(ForwardProxy::Credentials{"flow", "s3cret"});
    home.set("no_proxy", std::nullopt);
    home.set("NO_PROXY", std::nullopt);
    home.set("http_proxy", "http://flow:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
    offerFixture("exit 1", "9.9.0.3");
    EXPECT_EQ(install(STANDARD, "web"), INSTALL_FAILED) << "a downloaded installer is not rerun";
    EXPECT_EQ(proxy.forwarded().size(), 3u) << "the lookup, its signature and the download";
    // A local install sees it too, once the host runs the proxy bundle, without credentials.
    home.set("http_proxy", "http://127.0.0.1:3128");
    localFixture("if [ \"$1\" = -source ]; then exit 1; fi", "7.7.0.4");
    EXPECT_EQ(install(DRIVE, "local"), INSTALLED_AND_STARTED);
    const std::vector<InstallerRun> installerRuns = runs();
    ASSERT_EQ(installerRuns.size(), 3u);
    const std::string port = "QB_PROXY_PORT=" + std::to_string(proxy.port());
    const std::vector<std::string> expected[] = {
        {"QB_PROXY_HOST=127.0.0.1", "QB_PROXY_PASSWORD=s3cret", port, "QB_PROXY_USERNAME=flow"},
        {"QB_PROXY_HOST=127.0.0.1", "QB_PROXY_PORT=3128"},
        {"QB_PROXY_HOST=127.0.0.1", "QB_PROXY_PORT=3128"}};
    for (std::size_t i = 0; i < installerRuns.size(); ++i) {
        EXPECT_EQ(installerRuns[i].proxyVariables, expected[i]) << "run " << i;
    }
    EXPECT_EQ(installerRuns[2].arguments,
              (std::vector<std::string>{"-mode", "silent", "-triggeredby", "TRIPWIRE_local"}))
        << "a rerun drops the source, and no root passes none on";
    EXPECT_EQ(home.events().at(0)["installerReturnCode"], "1");
    EXPECT_THAT(home.workingDirectories(), IsEmpty());
}

TEST_F(InstallFlow, AChosenDownloadLocationHoldsBothAttemptsAndKeepsTheUsersFiles) {
    const fs::path chosen = home / "my downloads";
    fs::create_directories(chosen / "keep");
    std::ofstream(chosen / "notes.txt") << "mine";
    fs::create_directories(chosen / "v9.9.0.4");
    std::ofstream(chosen / "v9.9.0.4/stale.txt") << "left over by an earlier attempt";
    home.set("QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION", chosen.string());
    std::ofstream(home.sources() / "kci_broken.zip") << "not a zip archive";
    offerFixture("touch \"$QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION/made by the installer\"",
                 "9.9.0.4");
    std::set<fs::path> atDownload;
    observeStages([&](Stage stage) {
        if (stage == Stage::DOWNLOADING) {
            atDownload = entries(chosen);
        }
    });

    EXPECT_EQ(install(DRIVE, "chosen"), INSTALLED_AND_STARTED);

    EXPECT_THAT(home.events().at(0)["extractionErrorMessage"].get<std::string>(),
                HasSubstr((chosen / "kci_broken/kci_broken.zip").string()));
    EXPECT_EQ(atDownload.count(chosen / "kci_broken"), 0u) << "gone before the download";
    EXPECT_THAT(runs().at(0).installer.string(), StartsWith((chosen / "v9.9.0.4/").string()));
    EXPECT_EQ(entries(chosen), (std::set<fs::path>{chosen / "keep", chosen / "notes.txt"}));
    EXPECT_EQ(readFile(chosen / "notes.txt"), "mine");
    // A location that the attempt created goes with it.
    const fs::path fresh = home / "fresh/downloads";
    home.set("QB_RODUDED_OZOVIZAZ_DOWNLOAD_LOCATION", fresh.string());
    localFixture("exit 0", "7.7.0.6");
    EXPECT_EQ(install(DRIVE, "fresh"), INSTALLED_AND_STARTED);
    EXPECT_THAT(runs().at(1).installer.string(),
                StartsWith((fresh / "kci_fixture/kci_fixture.extracted/").string()));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_THAT(home.workingDirectories(), IsEmpty());
}

TEST_F(InstallFlow, ACallInProgressWhenTheFrameworkStopsReturnsAndItsQueuedRemovalRunsLater) {
    const fs::path gate = home / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    localFixture("cat '" + gate.string() + "' > /dev/null", "7.7.0.7");
    std::shared_ptr<ITripwire> service = tripwire();
    InstallConnectorResult result = INSTALLED_AND_STARTED;
    std::thread caller([&, callee = service.get()] {
        result =
            callee->installAndStartHALVEXServices(STANDARD, "stopping", boost::none, boost::none);
    });
    ASSERT_TRUE(eventually([this] { return runs().size() == 1; }));
    const fs::path installer = runs()[0].installer;
    const fs::path location =
        home.storageRoot() / *installer.lexically_relative(home.storageRoot()).begin();
    // A file that cannot be removed now makes the removal at the end of the call fail.
    const bool pinned = pin(installer);
    module->stop();
    int writer = -1;
    ASSERT_TRUE(
        eventually([&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ::close(writer);
    caller.join();

    EXPECT_EQ(result, FAILED_TO_START) << "the start after deactivation gives up at once";
    EXPECT_EQ(home.events().at(0)["installerReturnCode"], "0");
    if (!pinned) {
        EXPECT_FALSE(fs::exists(location));
        GTEST_SKIP() << "files cannot be pinned here: the queued removal was not exercised";
    }
    expectRecords({{8, StartsWith("Roduded Ozovizaz install failed to remove temp directory.\n"
                                  "Exception caught: ")}});
    EXPECT_TRUE(fs::exists(location)) << "queued, not removed";
    pin(installer, false);
    service.reset(); // the last holder of the service object
    EXPECT_FALSE(fs::exists(location));
    EXPECT_EQ(capture.records("halvexconnector::tripwireimpl").size(), 1u);
}

} // namespace
} // namespace tripwire_test
