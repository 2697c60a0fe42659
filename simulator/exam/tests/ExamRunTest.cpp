#include "device/SimulatedDevice.h"
#include "exam/CaseCatalogue.h"
#include "exam/ExamReport.h"
#include "exam/ExamRunner.h"
#include "testsupport/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

ExamResult runExam(const std::string &command, const std::string &profile, const std::vector<std::string> &only)
{
    DeviceSettings deviceSettings;
    deviceSettings.listenAddress = "127.0.0.1";
    deviceSettings.tcpPort = 0;
    deviceSettings.udpPort = 0;
    SimulatedDevice device(deviceSettings);
    device.start();
    ExamSettings settings;
    settings.profile = profile;
    settings.clientCommand = command;
    // The device's own waits (the cases' steps) ten times faster; the client's deadlines stay.
    settings.speed = 10;
    ExamRunner runner(device, settings, selectExamCases(stockExamCases(), profile, only, {}));
    runner.start();
    const bool ended = testing::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !runner.isRunning();
        },
        5min);
    EXPECT_TRUE(ended) << "the exam did not end";
    if (!ended) {
        runner.cancel();
    }
    ExamResult result = runner.result();
    device.stop();
    return result;
}

std::string clientCommand(const std::string &bug)
{
    return std::string("\"") + KELVARA_EXAM_TEST_CLIENT + "\"" + (bug.empty() ? "" : " --bug " + bug);
}

std::string describe(const ExamResult &result)
{
    std::string text;
    for (const CaseResult &caseResult : result.cases) {
        text += caseSummaryLine(caseResult, false) + "\n";
    }
    return text + examSummaryText(result);
}

// The verdicts of the correct client on the smoke cases: every must case passes, but one whose
// capability it does not use (it never changes a patient), which is not applicable.
const std::map<std::string, Verdict> kReferenceVerdicts = {
    { "bad-replies.cut-short-list", Verdict::Pass },
    { "discovery.search", Verdict::Pass },
    { "list.fetch-only-on-change", Verdict::Pass },
    { "list.lost-notification", Verdict::Pass },
    { "notifications.each-kind", Verdict::Pass },
    { "registration.again-after-restart", Verdict::Pass },
    { "registration.unregister-at-exit", Verdict::Pass },
    { "states.lost-break", Verdict::Pass },
    { "text.escapes", Verdict::NotApplicable },
};

// A client built on the client library that does what the protocol asks passes the smoke profile:
// nothing fails, nothing is left unjudged, the run's exit code says so.
TEST(ExamRun, TheReferenceClientPassesEveryMustCaseOfSmoke)
{
    const ExamResult result = runExam(clientCommand({}), "smoke", {});
    ASSERT_EQ(result.cases.size(), kReferenceVerdicts.size()) << describe(result);
    for (const CaseResult &caseResult : result.cases) {
        const auto expected = kReferenceVerdicts.find(caseResult.examCase.id);
        ASSERT_NE(expected, kReferenceVerdicts.end()) << caseResult.examCase.id;
        EXPECT_EQ(verdictName(caseResult.verdict), std::string(verdictName(expected->second)))
            << caseSummaryLine(caseResult, false);
        ASSERT_TRUE(caseResult.client);
        EXPECT_EQ(caseResult.client->exitCode, 0) << caseResult.client->end << "\n" << caseResult.client->output;
    }
    EXPECT_EQ(examExitCode(result), kExamExitPassed) << describe(result);
}

// A client with one bug fails exactly the cases that bug violates and passes the others it is run
// on, each with a reason that names what it did.
TEST(ExamRun, ABrokenClientFailsExactlyTheCasesItsBugViolates)
{
    struct Broken {
        std::string bug;
        std::vector<std::string> cases;
        std::set<std::string> failing;
        std::string reasonHas;
    };
    const std::vector<Broken> table = {
        { "never-reregister", { "registration.again-after-restart", "list.lost-notification" },
            { "registration.again-after-restart" }, "REGISTER" },
        { "fetch-every-ping", { "list.fetch-only-on-change", "list.lost-notification", "states.lost-break" },
            { "list.fetch-only-on-change" }, "GETPATIENTS" },
    };
    for (const Broken &broken : table) {
        SCOPED_TRACE(broken.bug);
        const ExamResult result = runExam(clientCommand(broken.bug), {}, broken.cases);
        ASSERT_EQ(result.cases.size(), broken.cases.size()) << describe(result);
        for (const CaseResult &caseResult : result.cases) {
            const bool fails = broken.failing.count(caseResult.examCase.id) != 0;
            EXPECT_EQ(verdictName(caseResult.verdict), std::string(verdictName(fails ? Verdict::Fail : Verdict::Pass)))
                << caseSummaryLine(caseResult, false);
            if (fails) {
                EXPECT_NE(caseResult.reason.find(broken.reasonHas), std::string::npos) << caseResult.reason;
            }
        }
        EXPECT_EQ(examExitCode(result), kExamExitFailed) << describe(result);
    }
}

} // namespace

} // namespace kelvara::sim
