// The update check over HTTP, against a server of the test's own in the private network, at the address the
// installation's settings name: a release list is read from a 2xx answer only; an error page, and a server that
// accepts and then says nothing, end the check without a list within its 10 s time-out.

#include "ProcessorTestSupport.h"

#include <core/Constants.h>
#include <model/VersionChecker.h>

#include <atomic>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace processor_test;

namespace
{
    constexpr int answerWaitMs = 5000;
    constexpr int stalledWaitMs = 14000;   // the check's 10 s time-out, and some

    /** Answers one request on 127.0.0.1 with a status and a body, or (status 0) accepts and says nothing */
    class OneShotServer
    {
    public:
        OneShotServer (int statusToSend, juce::String bodyToSend) : status (statusToSend), body (std::move (bodyToSend))
        {
            listening = listener.createListener (0, "127.0.0.1");
            thread = std::thread ([this] { serve(); });
        }

        ~OneShotServer()
        {
            stopping = true;
            listener.close();
            thread.join();
        }

        bool isListening() const { return listening; }
        int getPort() const      { return listener.getBoundPort(); }

        std::atomic<int> requests { 0 };
        std::atomic<bool> pathOk { false };

    private:
        void serve()
        {
            std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

            if (connection == nullptr)
                return;

            juce::String request;
            char buffer[1024];

            while (! request.contains ("\r\n\r\n") && ! stopping)
            {
                if (connection->waitUntilReady (true, 100) != 1)
                    continue;

                const auto got = connection->read (buffer, (int) sizeof (buffer), false);

                if (got <= 0)
                    return;

                request += juce::String::fromUTF8 (buffer, got);
            }

            ++requests;
            pathOk = request.startsWith ("GET /updates/tavoReleaseNotes.json ");

            if (status == 0)
            {
                // A stalled server: the connection stays open and silent
                while (! stopping)
                    juce::Thread::sleep (20);

                return;
            }

            const auto response = "HTTP/1.1 " + juce::String (status) + " Status\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + juce::String (body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + body;
            connection->write (response.toRawUTF8(), (int) response.getNumBytesAsUTF8());
            juce::Thread::sleep (50);
        }

        const int status;
        const juce::String body;
        juce::StreamingSocket listener;
        bool listening = false;
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    /** Listens on 127.0.0.1 and accepts nothing, with its queue of connections filled at once: the system drops
        every later attempt to connect, as from a server behind a firewall that drops what comes to it */
    class FullServer
    {
    public:
        FullServer()
        {
            listener = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            socklen_t length = sizeof (address);

            if (listener < 0 || ::bind (listener, (sockaddr*) &address, length) != 0 || ::listen (listener, 0) != 0
                 || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
                return;

            port = ntohs (address.sin_port);

            // A queue of none takes one connection, which no one accepts
            for (auto& filler : fillers)
                filler.connect ("127.0.0.1", port, 200);
        }

        ~FullServer()
        {
            if (listener >= 0)
                ::close (listener);
        }

        int getPort() const { return port; }

    private:
        int listener = -1;
        int port = 0;
        juce::StreamingSocket fillers[2];
    };

    const juce::String releaseList { R"([{ "version": "1.0.2" }, { "version": "1.1" }, { "version": "2.0.0", "new-features": ["faster"] }])" };

    bool waitUntilFinished (const VersionChecker& checker, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! checker.isFinished() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);

        return checker.isFinished();
    }

    /** The installation's setting names the test's server */
    struct ServerSetting
    {
        explicit ServerSetting (int port)
        {
            ApplicationFolders::Roots roots;
            roots.userApplicationData = temp.getFile().getChildFile ("config");
            roots.commonApplicationData = temp.getFile().getChildFile ("common");
            roots.readSetting = [port] (const juce::String& name)
            {
                return name == Constants::downloadServerSettingName ? "http://127.0.0.1:" + juce::String (port) + "/updates"
                                                                    : juce::String();
            };
            ApplicationFolders::setRootsForTesting (roots);
        }

        ~ServerSetting() { ApplicationFolders::setRootsForTesting (std::nullopt); }

        tavo_test::TemporaryFolder temp;
    };
}

TEST (VersionCheckerServer, readsTheReleaseListOnlyFromASuccessfulAnswer)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    struct Case
    {
        int status;
        bool listed;
    };

    for (const auto& c : { Case { 200, true }, Case { 404, false }, Case { 500, false }, Case { 302, false } })
    {
        SCOPED_TRACE (c.status);
        OneShotServer server (c.status, releaseList);
        ASSERT_TRUE (server.isListening());
        const ServerSetting setting (server.getPort());

        VersionChecker checker ({}, true);
        ASSERT_TRUE (waitUntilFinished (checker, answerWaitMs));
        EXPECT_EQ (server.requests.load(), 1);
        EXPECT_TRUE (server.pathOk.load());
        EXPECT_EQ (checker.hasResult(), c.listed);

        if (c.listed)
        {
            const auto releases = checker.getReleases();
            ASSERT_EQ (releases.size(), 2);   // "1.1" is no version
            EXPECT_EQ (releases[0].getVersionText(), "2.0.0");
            EXPECT_EQ (releases[0].newFeatures, juce::StringArray ("faster"));
            EXPECT_TRUE (checker.isNewerVersionAvailable());
        }
        else
        {
            EXPECT_TRUE (checker.getReleases().isEmpty());
        }
    }
}

TEST (VersionCheckerServer, aServerThatSaysNothingEndsTheCheckWithoutAListWithinTheTimeOut)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();
    OneShotServer server (0, {});
    ASSERT_TRUE (server.isListening());
    const ServerSetting setting (server.getPort());

    const auto started = juce::Time::getMillisecondCounter();
    VersionChecker checker ({}, true);
    ASSERT_TRUE (waitUntilFinished (checker, stalledWaitMs));
    EXPECT_EQ (server.requests.load(), 1);
    EXPECT_FALSE (checker.hasResult());
    EXPECT_LE (juce::Time::getMillisecondCounter() - started, (juce::uint32) stalledWaitMs);
}

TEST (VersionCheckerServer, anAddressThatIsNotHttpLeavesTheBuildsServer)
{
    ApplicationFolders::Roots roots;
    roots.readSetting = [] (const juce::String&) { return juce::String ("file:///etc/passwd"); };
    ApplicationFolders::setRootsForTesting (roots);
    const auto url = Constants::getReleaseNotesUrl().toString (false);
    ApplicationFolders::setRootsForTesting (std::nullopt);

    EXPECT_TRUE (url.startsWith ("https://")) << url;
    EXPECT_TRUE (url.endsWith ("/tavoReleaseNotes.json")) << url;
}

TEST (VersionCheckerServer, theProcessorStopsLookingForTheNoticeOnceTheCheckHasEnded)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    struct Case
    {
        int status;
        juce::String body;
        const char* what;
    };

    // None of these can bring a notice: the looking must not go on once the check has ended
    for (const auto& c : { Case { 200, R"([{ "version": "1.0.1" }])", "a list whose newest release is this one" },
                           Case { 200, "[]", "an empty list" },
                           Case { 404, {}, "no list" } })
    {
        SCOPED_TRACE (c.what);
        ProcessorWorld world;
        OneShotServer server (c.status, c.body);
        ASSERT_TRUE (server.isListening());
        const ServerSetting setting (server.getPort());

        auto processor = std::make_unique<PluginProcessor>();
        EXPECT_TRUE (processor->isWaitingForUpdateCheck());
        ASSERT_TRUE (waitUntilFinished (processor->getVersionChecker(), answerWaitMs));
        EXPECT_EQ (processor->getVersionChecker().hasResult(), c.status == 200);

        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return ! processor->isWaitingForUpdateCheck(); }, 3000));
        processor.reset();
    }
}

TEST (VersionCheckerServer, instancesCloseSoonWhileTheirCheckWaitsForAServerThatDoesNotAnswer)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The checks' threads that still run, by the name the checker gives its thread
    const auto runningChecks = []
    {
        int count = 0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "versionChecker")
                ++count;

        return count;
    };

    for (const auto silentConnection : { false, true })
    {
        SCOPED_TRACE (silentConnection ? "a server that takes the connection and says nothing"
                                       : "a server whose queue of connections is full, which answers no connection");
        ProcessorWorld world;
        std::optional<OneShotServer> server;
        std::optional<FullServer> full;
        int port = 0;

        if (silentConnection)
            port = server.emplace (0, juce::String()).getPort();
        else
            port = full.emplace().getPort();

        ASSERT_GT (port, 0);
        const ServerSetting setting (port);

        std::vector<std::unique_ptr<PluginProcessor>> instances;

        for (int i = 0; i < 2; ++i)
            instances.push_back (std::make_unique<PluginProcessor>());

        tavo_test::runMessageLoopFor (300);

        for (auto& instance : instances)
            EXPECT_FALSE (instance->getVersionChecker().isFinished());

        for (auto& instance : instances)
        {
            const auto started = juce::Time::getMillisecondCounter();
            instance.reset();
            EXPECT_LE (juce::Time::getMillisecondCounter() - started, 2500u) << "the host waited for the server";
        }

        // What is left of the checks ends by itself, within the connection's time-out
        EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return runningChecks() == 0; }, stalledWaitMs));
    }
}

TEST (VersionCheckerServer, aNewerReleaseFoundWithNoEditorOpenWaitsForTheEditorAndSpendsNoDaysNotice)
{
    TAVO_REQUIRE_PRIVATE_NETWORK();

    // The host loads the project with the plug-in's editor closed, and the check finds a newer release: the
    // notice is the editor's to show once it opens, and the day's notice is not spent while nobody can see it
    ProcessorWorld world;
    OneShotServer server (200, releaseList);
    ASSERT_TRUE (server.isListening());
    const ServerSetting setting (server.getPort());

    auto processor = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (waitUntilFinished (processor->getVersionChecker(), answerWaitMs));
    ASSERT_TRUE (processor->getVersionChecker().isNewerVersionAvailable());

    // Two ticks of the processor's timer with no editor
    tavo_test::runMessageLoopFor (2 * PluginProcessor::updateNoticeIntervalMs + 200);
    EXPECT_TRUE (VersionChecker::shouldCheck()) << "no notice was shown, so none counts as shown today";
    EXPECT_TRUE (processor->isWaitingForUpdateCheck());

    int notices = 0;
    processor->onUpdateAvailable = [&notices] { ++notices; };
    EXPECT_TRUE (tavo_test::runMessageLoopUntil ([&] { return notices > 0; }, 3 * PluginProcessor::updateNoticeIntervalMs));
    EXPECT_FALSE (VersionChecker::shouldCheck()) << "the notice shown is the day's";

    tavo_test::runMessageLoopFor (PluginProcessor::updateNoticeIntervalMs + 200);
    EXPECT_EQ (notices, 1);
    EXPECT_FALSE (processor->isWaitingForUpdateCheck());

    processor->onUpdateAvailable = nullptr;
    processor.reset();
}
