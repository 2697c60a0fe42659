#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "control/tests/HeadlessBrowser.h"
#include "control/tests/PageServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "faults/FaultRulesFile.h"
#include "patients/PatientRegister.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Everything that a request could change: state, patients, fault rules, registry.
std::string snapshot(SimulatedDevice &device)
{
    std::string text = std::string(stateText(device.state())) + (device.isStarted() ? " started\n" : " stopped\n");
    text += *device.patientList().listText() + "\n" + toCompactText(device.faults().list()) + "\n";
    for (const TRegisteredClient &client : device.clients()) {
        text += client.ip + ":" + std::to_string(client.port) + "\n";
    }
    return text;
}

// A page of another loopback origin, open in a real browser, tries every change the control API
// offers, and a rebinding site's name tries to read it: the device stays as it was, and the log
// names the refusals.
TEST(BrowserCrossSite, APageOfAnotherOriginChangesNothing)
{
    if (HeadlessBrowser::program().isEmpty()) {
        GTEST_SKIP() << "Chromium is not installed (scripts/setup-debian.sh test installs it)";
    }
    DeviceThread host(loopbackSettings());
    SimulatedDevice &device = host.device();
    TPacient patient;
    patient.jmeno = "Eva";
    device.addPatient(patient);
    device.faults().add(readFaultRules(*parseJson(R"({"id":"keep","where":"tcp","what":"close"})")));
    registerDirectly(device.registeredClients(), "127.0.0.1", 5000);
    ControlServer control(device);
    control.start(0);
    const std::string port = std::to_string(control.port());
    const std::string before = snapshot(device);

    std::ifstream file(KELVARA_CROSS_SITE_PAGE);
    PageServer site(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
    std::optional<std::string> report;
    {
        HeadlessBrowser browser(
            QStringLiteral("http://127.0.0.1:%1/?api=%2").arg(site.port()).arg(control.port()), { "evil.test" });
        report = site.waitForReport(60s);
        ASSERT_TRUE(report) << "the page did not finish:\n" << browser.output();
    }
    // The page could read nothing, and the browser sent what it sends without asking.
    EXPECT_EQ(*report,
        "stop=opaque;start=opaque;patient=opaque;fault=opaque;log=opaque;state=blocked;json patient=blocked;"
        "remove fault=blocked;clear faults=blocked;rebound read=blocked;rebound stop=opaque");

    EXPECT_EQ(snapshot(device), before);
    httplib::Client api("127.0.0.1", control.port());
    const auto status = api.Get("/device");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find(R"("refused":{"host":2,"origin":9,"token":0,"contentType":0})"), std::string::npos)
        << status->body;
    const auto log = api.Get("/log?after=0");
    ASSERT_TRUE(log);
    const std::string refused = "Control API refused a request from 127.0.0.1 (";
    EXPECT_NE(
        log->body.find(refused + "Origin: http://127.0.0.1:" + std::to_string(site.port()) + "): "), std::string::npos)
        << log->body;
    EXPECT_NE(log->body.find(refused + "Host: evil.test:" + port + "): "), std::string::npos) << log->body;
}

} // namespace

} // namespace kelvara::sim
