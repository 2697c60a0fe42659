#include "common/JsonParser.h"
#include "device/tests/TestServer.h"
#include "patients/PatientRegister.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// A registered client's listener on the client's own loopback address, where the device connects
// back: takes every notification on a thread of its own and keeps them in the order it accepted
// them.
class CollectingListener
{
public:
    explicit CollectingListener(const std::string &address)
    {
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(address), 0));
        m_acceptor.listen(1024);
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~CollectingListener()
    {
        m_io.stop();
        m_thread.join();
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // Waits until `count` messages have arrived or `limit` has passed; the messages so far.
    std::vector<std::string> messages(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, limit, [&] { return m_done.size() >= count; });
        return m_done;
    }

private:
    // One accepted connection, read to its end; its slot in the order is taken when it is accepted.
    struct Reading {
        explicit Reading(asio::io_context &io)
            : socket(io)
        {
        }
        asio::ip::tcp::socket socket;
        std::string text;
        std::size_t slot = 0;
    };

    void accept()
    {
        auto reading = std::make_shared<Reading>(m_io);
        m_acceptor.async_accept(reading->socket, [this, reading](std::error_code error) {
            if (error) {
                return;
            }
            reading->slot = m_accepted++;
            read(reading);
            accept();
        });
    }

    void read(const std::shared_ptr<Reading> &reading)
    {
        asio::async_read(
            reading->socket, asio::dynamic_buffer(reading->text), [this, reading](std::error_code, std::size_t) {
                std::lock_guard lock(m_mutex);
                m_slots[reading->slot] = reading->text;
                // Kept in the order of acceptance, as far as every earlier connection has ended.
                while (m_slots.count(m_done.size()) > 0) {
                    m_done.push_back(m_slots.at(m_done.size()));
                }
                m_arrived.notify_all();
            });
    }

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{ m_io };
    std::size_t m_accepted = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<std::size_t, std::string> m_slots;
    std::vector<std::string> m_done;
};

// Every text field of a patient written by one update holds the same token, so a patient whose
// fields differ holds parts of two updates.
std::string wholeUpdate(std::int32_t id, const std::string &token)
{
    std::string object = R"({"id":)" + std::to_string(id);
    for (const char *key : { "title", "firstName", "lastName", "titleSuf", "rc", "kzp", "visitReason", "lang" }) {
        object += std::string(",\"") + key + "\":\"" + token + "\"";
    }
    return R"({"type":"UPDATEPATIENT","patient":)" + object + "}}";
}

// For a few seconds clients register, ping, fetch and update patients while the operator adds
// patients and switches states, and one more client registers and unregisters all the while.
// Nothing may be lost: every update is whole, every listener receives every notification and the
// operator's in the order made, the registry holds what was registered, and Stop returns.
TEST(DeviceLoad, ClientsAndTheOperatorAtOnceLoseNothing)
{
    TestServer server;
    const std::uint16_t tcp = server.port();
    constexpr int kClients = 4;
    constexpr auto kDuration = 3s;
    std::vector<std::unique_ptr<CollectingListener>> listeners;
    for (int c = 0; c < kClients; ++c) {
        const std::string from = "127.0.0." + std::to_string(20 + c);
        listeners.push_back(std::make_unique<CollectingListener>(from));
        ASSERT_EQ(roundTrip(tcp,
                      R"({"type":"REGISTER","port":)" + std::to_string(listeners[c]->port()) + R"(,"queues":[)"
                          + std::to_string(c) + "]}",
                      from),
            R"({"type":"OK"})");
    }
    for (int i = 0; i < 3; ++i) {
        server.device.addPatient(TPacient());
    }

    std::atomic<bool> running = true;
    std::atomic<int> updatesDone = 0;
    std::atomic<int> faults = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string from = "127.0.0." + std::to_string(20 + c);
            std::mt19937 random(static_cast<unsigned>(c));
            for (int n = 0; running && n < 100000; ++n) {
                const auto ping = roundTrip(tcp, R"({"type":"PING"})", from);
                const auto list = roundTrip(tcp, R"({"type":"GETPATIENTS"})", from);
                faults += ping && ping->rfind(R"({"type":"PATIENTHASH")", 0) == 0 ? 0 : 1;
                faults += list && parseJson(*list) ? 0 : 1;
                const std::int32_t id = 2 + static_cast<std::int32_t>(random() % 3);
                const auto updated
                    = roundTrip(tcp, wholeUpdate(id, "c" + std::to_string(c) + "n" + std::to_string(n)), from);
                faults += updated == R"({"type":"OK"})" ? 0 : 1;
                updatesDone += updated == R"({"type":"OK"})" ? 1 : 0;
            }
        });
    }
    // A client that registers and unregisters all the while, beside the ones that stay.
    CollectingListener churnListener("127.0.0.30");
    clients.emplace_back([&] {
        const std::string join
            = R"({"type":"REGISTER","port":)" + std::to_string(churnListener.port()) + R"(,"queues":[9]})";
        while (running) {
            faults += roundTrip(tcp, join, "127.0.0.30") == R"({"type":"OK"})" ? 0 : 1;
            faults
                += roundTrip(tcp, R"({"type":"SETQUEUES","queues":[1,2]})", "127.0.0.30") == R"({"type":"OK"})" ? 0 : 1;
            faults += roundTrip(tcp, R"({"type":"UNREGISTER"})", "127.0.0.30") == R"({"type":"OK"})" ? 0 : 1;
        }
    });

    // The operator, meanwhile: patients added and states switched, in this order.
    std::vector<std::string> operatorMessages;
    const auto deadline = std::chrono::steady_clock::now() + kDuration;
    constexpr OperatingState kStates[] = { OperatingState::Break, OperatingState::Off, OperatingState::Normal };
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        if (n % 2 == 0) {
            TPacient patient;
            patient.jmeno = "op" + std::to_string(n);
            const AddedPatient added = server.device.addPatient(patient);
            faults += added.delivery.failed.empty() ? 0 : 1;
            operatorMessages.push_back("op" + std::to_string(n));
        } else {
            const OperatingState state = kStates[(n / 2) % 3];
            faults += server.device.setState(state).failed.empty() ? 0 : 1;
            operatorMessages.push_back("state:" + std::string(stateText(state)));
        }
        std::this_thread::sleep_for(20ms);
    }
    running = false;
    for (auto &client : clients) {
        client.join();
    }
    EXPECT_EQ(faults.load(), 0);

    // Every update is whole.
    for (const TPacient &patient : server.device.patients()) {
        for (const std::string *field : { &patient.titulPred, &patient.prijmeni, &patient.titulZa, &patient.rc,
                 &patient.zp, &patient.duvod, &patient.jazyk }) {
            if (patient.id <= 4) {
                EXPECT_EQ(*field, patient.jmeno) << "patient " << patient.id << " holds parts of two updates";
            }
        }
    }

    // The registry holds what was registered: each client's listener, once.
    std::multiset<std::string> expected;
    for (int c = 0; c < kClients; ++c) {
        expected.insert("127.0.0." + std::to_string(20 + c) + ":" + std::to_string(listeners[c]->port()));
    }
    std::multiset<std::string> registered;
    for (const TRegisteredClient &client : server.device.clients()) {
        registered.insert(client.ip + ":" + std::to_string(client.port));
    }
    EXPECT_EQ(registered, expected);

    // Every listener received every notification: the three first patients, the operator's, and one
    // for every update a client made; the operator's in the order made.
    const std::size_t notifications = 3 + operatorMessages.size() + static_cast<std::size_t>(updatesDone.load());
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        const auto messages = listeners[c]->messages(notifications, 20s);
        EXPECT_EQ(messages.size(), notifications);
        std::vector<std::string> seen;
        for (const std::string &message : messages) {
            const auto parsed = parseJson(message);
            ASSERT_TRUE(parsed) << message;
            if (parsed->find("type")->text() == "STATE") {
                seen.push_back("state:" + parsed->find("state")->text());
            } else if (const JsonValue *name = parsed->find("patient")->find("firstName");
                       name != nullptr && name->text().rfind("op", 0) == 0) {
                seen.push_back(name->text());
            }
        }
        EXPECT_EQ(seen, operatorMessages);
    }

    const auto stopStart = std::chrono::steady_clock::now();
    server.device.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 10s);
    EXPECT_FALSE(server.device.isStarted());
    EXPECT_GT(updatesDone.load(), 20);
}

} // namespace

} // namespace kelvara::sim
