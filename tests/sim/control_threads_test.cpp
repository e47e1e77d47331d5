#include "sim/control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "tests/support/support.h"

namespace {

constexpr uint32_t kSector = 512;

// The event byte of the next read of sector 629, as the panel would read it.
uint8_t nextEvent() {
    void* device = sim::simDeviceBackend()->open("sim", nullptr);
    std::vector<uint8_t> sector(kSector);
    uint32_t moved = 0;
    sim::simDeviceBackend()->transfer(device, platform::DeviceOp::read, 629 * uint64_t(kSector),
                                      sector.data(), kSector, &moved);
    sim::simDeviceBackend()->close(device);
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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(sim::startControlThread(simulator, &error)) << error;

    EXPECT_TRUE(sim::sendMcuEvent(socket, 0x83, &error)) << error;
    EXPECT_EQ(nextEvent(), 0x83);
    std::vector<uint8_t> picture(sim::kLcdWidth * sim::kLcdHeight, 0);
    picture[3 * sim::kLcdWidth + 10] = 1; // page 0, column 10, bit 3
    EXPECT_TRUE(sim::sendLcdImage(socket, picture.data(), &error)) << error;
    EXPECT_EQ(sim::answerControl(simulator, "mcu 0x1"), "error mcu wants a code like 0x53");
    EXPECT_EQ(sim::answerControl(simulator, "lcd-load 00"), "error lcd-load wants 5100 bytes");
    EXPECT_EQ(sim::answerControl(simulator, "reboot"), "error unknown request 'reboot'");
    sim::closeControl();
    EXPECT_NE(::stat(socket.c_str(), &info), 0) << "the socket is removed at the end";
    EXPECT_FALSE(sim::sendMcuEvent(socket, 'S', &error));
    EXPECT_NE(error.find("cannot reach the simulator's control socket"), std::string::npos);

    // A folder others can enter would let them drive the MCU.
    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(sim::openControlSocket(socket, &error));
    EXPECT_NE(error.find("must be a folder of this user"), std::string::npos) << error;
    sim::resetSimulators();
}

} // namespace
