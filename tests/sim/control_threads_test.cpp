/*
 * Tests the simulator's control socket end to end: openControlSocket makes the socket,
 * startControlThread serves it for a simulator, and closeControl stops serving and removes it.
 * Clients use sendMcuEvent, sendLcdImage and tellTime over a KeptControl, and what arrives is
 * checked through the simulated device, whose next read of sector 629 carries the event byte. The
 * SimControlServer fixture opens a server for each test and closes it again. Its tests connect raw
 * clients that never read, drip a line, idle or crowd in, and require that a well-behaved client
 * is still served or refused, that such clients are dropped, and that closeControl still returns.
 * A last test points the client at a listening socket that never serves it.
 */
#include "sim/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes per device sector, the size of one transfer.
constexpr uint32_t kSector = 512;
// Far longer than any of the server's or the client's deadlines.
using testsupport::kPatience;

// The event byte of the next read of sector 629, as the panel would read it.
uint8_t nextEvent() {
    void* device = sim::simDeviceBackend()->open("sim", nullptr);
    std::vector<uint8_t> sector(kSector);
    uint32_t moved = 0;
    // The offset 629 * 512 = 322048 is computed as uint64_t, the offset type of the transfer.
    sim::simDeviceBackend()->transfer(device, platform::DeviceOp::read, 629 * uint64_t(kSector),
                                      sector.data(), kSector, &moved);
    sim::simDeviceBackend()->close(device);
    // Offset 506 of that sector holds the event byte.
    return sector[506];
}

// Another process's script drives the simulator with the built-in words, through the socket.
TEST(SimControl, ScriptWordsReachTheSimulatorThroughTheSocket) {
    testsupport::freshState();
    sim::resetSimulators();
    sim::Simulator* simulator = sim::simulatorFor("sim");
    const std::string folder = testsupport::makeTempDir("control");
    ::chmod(folder.c_str(), 0700);
    const std::string socket = folder + "/control.sock";
    std::string error;
    ASSERT_TRUE(sim::openControlSocket(socket, &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The socket itself must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(sim::startControlThread(simulator, &error)) << error;

    EXPECT_TRUE(sim::sendMcuEvent(socket, 0x83, &error)) << error;
    // The event sent through the socket shows up in the very next device read.
    EXPECT_EQ(nextEvent(), 0x83);
    std::vector<uint8_t> picture(sim::kLcdWidth * sim::kLcdHeight, 0);
    picture[3 * sim::kLcdWidth + 10] = 1; // page 0, column 10, bit 3
    EXPECT_TRUE(sim::sendLcdImage(socket, picture.data(), &error)) << error;
    // Malformed arguments are answered with these exact error texts.
    EXPECT_EQ(sim::answerControl(simulator, "mcu 0x1"), "error mcu wants a code like 0x53");
    EXPECT_EQ(sim::answerControl(simulator, "lcd-load 00"), "error lcd-load wants 5100 bytes");
    EXPECT_EQ(sim::answerControl(simulator, "reboot"), "error unknown request 'reboot'");
    sim::closeControl();
    // closeControl removes the socket file, so a later send fails with a named reason.
    EXPECT_NE(::stat(socket.c_str(), &info), 0) << "the socket is removed at the end";
    EXPECT_FALSE(sim::sendMcuEvent(socket, 'S', &error));
    EXPECT_NE(error.find("cannot reach the simulator's control socket"), std::string::npos);

    // A folder others can enter would let them drive the MCU.
    ::chmod(folder.c_str(), 0755);
    // Once the folder is 0755, opening the socket there is refused.
    EXPECT_FALSE(sim::openControlSocket(socket, &error));
    EXPECT_NE(error.find("must be a folder of this user"), std::string::npos) << error;
    sim::resetSimulators();
}

// Each test gets a fresh simulator and a served socket in a private temp folder; raw holds the
// test's own descriptors so TearDown can close them.
class SimControlServer : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        sim::resetSimulators();
        simulator = sim::simulatorFor("sim");
        const std::string folder = testsupport::makeTempDir("control");
        ::chmod(folder.c_str(), 0700);
        socket = folder + "/control.sock";
        std::string error;
        ASSERT_TRUE(sim::openControlSocket(socket, &error)) << error;
        ASSERT_TRUE(sim::startControlThread(simulator, &error)) << error;
    }
    void TearDown() override {
        sim::closeControl();
        // Raw clients are closed only after the server has stopped.
        for (int fd : raw) ::close(fd);
        sim::resetSimulators();
    }

    // A well-behaved client is answered whatever the others do.
    void expectServed(uint8_t code) {
        std::string error;
        EXPECT_TRUE(sim::sendMcuEvent(socket, code, &error)) << error;
        EXPECT_EQ(nextEvent(), code);
    }
    // closeControl returns while busy() keeps a client at its mischief.
    bool closesWhile(const std::function<void()>& busy) {
        std::atomic<bool> closed{false};
        // closeControl runs on its own thread so this one can keep the misbehaving client active
        // meanwhile.
        std::thread closer([&] {
            sim::closeControl();
            closed.store(true);
        });
        const auto deadline = Clock::now() + kPatience;
        while (!closed.load() && Clock::now() < deadline) busy();
        // If it has not returned within kPatience, the thread is detached so the test reports a
        // failure instead of hanging.
        if (!closed.load()) {
            closer.detach();
            return false;
        }
        closer.join();
        return true;
    }
    int keep(int fd) {
        // A failed connect (-1) is passed through but not recorded.
        if (fd >= 0) raw.push_back(fd);
        return fd;
    }

    sim::Simulator* simulator = nullptr;
    std::string socket;
    std::vector<int> raw;
};

TEST_F(SimControlServer, AClientThatTakesNoAnswerIsDroppedAndHoldsNoOneUp) {
    const int lazy = keep(testsupport::connectRaw(socket));
    ASSERT_GE(lazy, 0);
    ASSERT_TRUE(testsupport::floodUntilStuck(lazy))
        << "the server went on answering a client that never reads";
    // While the lazy client is stuck, another client must still be served.
    expectServed(0x41);
    EXPECT_TRUE(testsupport::closedBy(lazy, Clock::now() + kPatience))
        << "a client that never reads is dropped";

    const int stuck = keep(testsupport::connectRaw(socket));
    ASSERT_TRUE(testsupport::floodUntilStuck(stuck));
    // The stuck client keeps checking in 50 ms slices while the server closes.
    EXPECT_TRUE(closesWhile([&] { testsupport::closedBy(stuck, Clock::now() + 50ms); }));
    // A deadline of now requires that it is already closed.
    EXPECT_TRUE(testsupport::closedBy(stuck, Clock::now()));
}

TEST_F(SimControlServer, AClientThatDripsItsLineIsDroppedAndHoldsNoOneUp) {
    // An lcd-load line so long that no drip in this test ends it.
    const std::string line =
        "lcd-load " + std::string(2 * sim::kLcdWidth * sim::kLcdHeight / 8, '0');
    auto dripper = [&](int fd) {
        // Each call sends the next byte of the line, wrapping with the modulo, then waits up to
        // 250 ms and reports whether the server closed the connection.
        return [fd, &line, sent = size_t(0)]() mutable {
            ::send(fd, &line[sent++ % line.size()], 1, MSG_NOSIGNAL);
            return testsupport::closedBy(fd, Clock::now() + 250ms);
        };
    };
    const int slow = keep(testsupport::connectRaw(socket));
    ASSERT_GE(slow, 0);
    auto drip = dripper(slow);
    // One byte first, so the server holds an unfinished line while the other client is served.
    drip();
    expectServed(0x42);
    const auto deadline = Clock::now() + kPatience;
    bool dropped = false;
    while (!dropped && Clock::now() < deadline) dropped = drip();
    EXPECT_TRUE(dropped) << "a line that never ends keeps its client forever";

    const int slower = keep(testsupport::connectRaw(socket));
    auto dripOn = dripper(slower);
    EXPECT_TRUE(closesWhile([&] { dripOn(); }));
    EXPECT_TRUE(testsupport::closedBy(slower, Clock::now()));
}

TEST_F(SimControlServer, ManyIdleClientsAreRefusedOrDroppedAndHoldNoOneUp) {
    // Some of the 100 connects may fail; keep skips those, and at least one must succeed.
    for (int i = 0; i < 100; i++) keep(testsupport::connectRaw(socket));
    ASSERT_FALSE(raw.empty());
    // Answered at once: served, or refused while the idle ones fill every place.
    std::string error;
    // Either outcome passes, but a refusal must name the reason.
    if (sim::sendMcuEvent(socket, 0x43, &error))
        EXPECT_EQ(nextEvent(), 0x43);
    else
        EXPECT_NE(error.find("clients already"), std::string::npos) << error;
    const auto deadline = Clock::now() + kPatience;
    for (int fd : raw)
        EXPECT_TRUE(testsupport::closedBy(fd, deadline)) << "an idle client stays forever";
    // Once the idle clients are gone, serving works as usual.
    expectServed(0x45);

    for (int i = 0; i < 100; i++) keep(testsupport::connectRaw(socket));
    // closeControl must return even with up to 100 new idle connections open.
    EXPECT_TRUE(closesWhile([] { std::this_thread::sleep_for(10ms); }));
}

// A crowd where every eighth client sends half a line and waits: the others are each served or
// refused at once, none waits on another.
TEST_F(SimControlServer, TwoHundredClientsAtOnceAreEachServedOrRefused) {
    constexpr int kClients = 200;
    std::vector<std::string> errors(kClients);
    std::vector<char> served(kClients, 0);
    std::vector<int> halfLines(kClients, -1);
    // The latch releases all 200 threads together so their connections overlap.
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([&, i] {
            start.arrive_and_wait();
            // Clients 0, 8, ..., 192, 25 in all, send half an mcu line with no newline and then
            // hold the connection.
            if (i % 8 == 0) {
                halfLines[i] = testsupport::connectRaw(socket, true);
                ::send(halfLines[i], "mcu 0x", 6, MSG_NOSIGNAL);
            } else {
                served[i] = sim::sendMcuEvent(socket, 0x44, &errors[i]);
            }
        });
    for (std::thread& client : clients) client.join();
    // Recorded only after every thread has joined, so raw is never touched concurrently.
    for (int fd : halfLines) keep(fd);
    int answered = 0;
    for (int i = 0; i < kClients; i++) {
        answered += served[i];
        // Every other client that was not served must have been refused with this reason.
        if (i % 8 != 0 && !served[i]) {
            EXPECT_NE(errors[i].find("clients already"), std::string::npos) << errors[i];
        }
    }
    EXPECT_GT(answered, 0);
    // After the crowd, a new client is served again.
    expectServed(0x44);
    EXPECT_TRUE(closesWhile([] { std::this_thread::sleep_for(10ms); }));
}

// On simulated time the panel tells the time before every transfer over one kept connection; one
// the server dropped meanwhile is made again, and a server that is gone is named.
TEST_F(SimControlServer, TimeGoesOverAKeptConnectionMadeAgainWhenTheServerDroppedIt) {
    // A restarted clock takes the first time it is told as it is.
    sim::servedClock().restart();
    sim::KeptControl kept{socket};
    std::string error;
    ASSERT_TRUE(sim::tellTime(kept, 100, &error)) << error;
    EXPECT_EQ(sim::servedClock().now(), 100u);
    const int fd = kept.fd;
    ASSERT_TRUE(sim::tellTime(kept, 250, &error)) << error;
    // The second tellTime reuses the descriptor of the first.
    EXPECT_EQ(kept.fd, fd) << "one connection for every time told";
    EXPECT_EQ(sim::servedClock().now(), 250u);

    // Closing and reopening the server leaves kept holding a dropped connection, which tellTime
    // must replace.
    sim::closeControl();
    ASSERT_TRUE(sim::openControlSocket(socket, &error)) << error;
    ASSERT_TRUE(sim::startControlThread(simulator, &error)) << error;
    ASSERT_TRUE(sim::tellTime(kept, 400, &error)) << error;
    EXPECT_EQ(sim::servedClock().now(), 400u);

    sim::closeControl();
    // With no server at all, tellTime fails and says why.
    EXPECT_FALSE(sim::tellTime(kept, 500, &error));
    EXPECT_NE(error.find("cannot reach the simulator's control socket"), std::string::npos)
        << error;
    sim::closeKeptControl(kept);
    sim::servedClock().restart();
}

// The panel's side gives up with a reason on a server that takes no connection or gives no answer.
TEST(SimControlClient, GivesUpOnAServerThatDoesNotServe) {
    const std::string folder = testsupport::makeTempDir("control");
    struct Case {
        int backlog;
        bool fill;
        const char* reason;
    } cases[] = {
        {0, true, "took no connection within"},
        {4, false, "did not answer within"},
    };
    for (const Case& c : cases) {
        const std::string path = folder + "/deaf.sock";
        ::unlink(path.c_str());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most size - 1 bytes into the zeroed address keeps sun_path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int deaf = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(deaf, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(deaf, c.backlog), 0);
        std::vector<int> queued;
        for (int fd; c.fill && queued.size() < 64 && (fd = testsupport::connectRaw(path)) >= 0;)
            queued.push_back(fd);
        std::string error;
        EXPECT_FALSE(sim::sendMcuEvent(path, 0x53, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The error also names the socket path it could not use.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        for (int fd : queued) ::close(fd);
        ::close(deaf);
    }
}

} // namespace
