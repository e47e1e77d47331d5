#include "platform/devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/memory_device.h"
#include "tests/support/support.h"

namespace {

using platform::DeviceOp;
constexpr uint32_t kSector = platform::kDeviceSectorBytes;
constexpr uint32_t kMailbox = 629;
constexpr uint32_t kSignature = 597;

struct Transfer {
    bool ok;
    uint32_t bytes;
};

Transfer transfer(platform::Device* device, DeviceOp op, uint32_t sector, uint32_t count,
                  uint8_t* buffer, uint32_t length) {
    uint32_t bytes = 12345;
    bool ok = platform::deviceTransfer(device, op, sector, count, buffer, length, &bytes);
    return {ok, bytes};
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 131 + i / 509 + seed);
    return bytes;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    return {bytes.begin() + offset, bytes.begin() + offset + size};
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class DevicesTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::freshState(); }
    void TearDown() override {
        for (platform::Device* device : open_) platform::closeDevice(device);
    }
    platform::Device* open(const std::string& name) {
        platform::Device* device = platform::openDevice(name);
        if (device) open_.push_back(device);
        return device;
    }
    void close(platform::Device* device) {
        std::erase(open_, device);
        platform::closeDevice(device);
    }

  private:
    std::vector<platform::Device*> open_;
};

// ---- the name map and the registry ----

TEST_F(DevicesTest, UnmappedNamesDoNotExistAndMappingReplaces) {
    EXPECT_EQ(open("DSK1:"), nullptr);
    platform::mapDevice("DSK2:", "mem:a");
    platform::mapDevice("DSK1:", "mem:b");
    platform::mapDevice("DSK2:", "mem:c");
    using Map = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(platform::deviceMap(), (Map{{"DSK2:", "mem:c"}, {"DSK1:", "mem:b"}}));

    testsupport::createMemoryDevice("c", 1);
    EXPECT_EQ(open("DSK1:"), nullptr) << "mem:b was never created";
    platform::Device* device = open("DSK2:");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(platform::deviceName(device), "DSK2:");

    platform::clearDeviceMap();
    EXPECT_TRUE(platform::deviceMap().empty());
    EXPECT_EQ(open("DSK1:"), nullptr);
}

TEST_F(DevicesTest, OpenIsExclusivePerNameUntilClosed) {
    auto medium = testsupport::createMemoryDevice("m", 1);
    platform::mapDevice("DSK1:", "mem:m");
    platform::mapDevice("DSK2:", "mem:m");
    platform::Device* first = open("DSK1:");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open("DSK1:"), nullptr);
    EXPECT_NE(open("DSK2:"), nullptr) << "exclusion is per name";
    close(first);
    EXPECT_NE(open("DSK1:"), nullptr);
    EXPECT_EQ(medium->opens, 3);
}

TEST_F(DevicesTest, TargetLikeASchemeNoBackendServesIsRefused) {
    // freshState registers the memory backend; no simulator here, so "sim:v2" would be refused too.
    std::vector<std::string> taken = {"mem:a",    "/dev/sdb",  "mailbox.img",
                                      "./sim:v3", "cards/a:b", "1:2"};
    if (FRONTPANEL_NBD)
        taken.insert(taken.begin(), {"nbd://host:10809/box", "nbd+unix:///box?socket=/s"});
    for (const std::string& target : taken) {
        std::string error;
        EXPECT_TRUE(platform::mapDevice("DSK1:", target, &error)) << target << ": " << error;
    }
    const std::string refused[] = {"sim:v3",
                                   "SIM",
                                   "sim2",
                                   "Sim-v2",
                                   "mem2:a",
                                   "http://host/box",
                                   "nbds://host/box",
                                   "nbds+unix:///box?socket=/s",
                                   "nbd+vsock:///",
                                   "c++:x",
                                   ""};
    for (const std::string& target : refused) {
        std::string error;
        EXPECT_FALSE(platform::mapDevice("DSK2:", target, &error)) << target;
        EXPECT_NE(error.find("unknown device target '" + target + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("write ./" + target + " for a file"), std::string::npos) << error;
    }
    using Map = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(platform::deviceMap(), (Map{{"DSK1:", "1:2"}})) << "a refused target maps nothing";
}

// Built without libnbd the NBD forms are still recognised, and refused with the reason instead of
// being taken for file names or reported as unknown.
TEST_F(DevicesTest, NbdTargetsWithoutNbdSupportAreRefusedSayingWhy) {
    if (FRONTPANEL_NBD) GTEST_SKIP() << "this build serves NBD targets";
    for (const std::string target : {"nbd://host:10809/box", "nbd+unix:///box?socket=/s"}) {
        std::string error;
        EXPECT_FALSE(platform::mapDevice("DSK1:", target, &error)) << target;
        EXPECT_NE(error.find("'" + target + "': this frontpanel was built without NBD support"),
                  std::string::npos)
            << error;
    }
    EXPECT_TRUE(platform::deviceMap().empty());
}

int orderOpens = 0;
constexpr platform::DeviceBackend kOrderBackend{
    "order",
    [](const std::string& t) { return t == "order"; },
    [](const std::string&, std::string*) -> void* {
        orderOpens++;
        return &orderOpens;
    },
    [](void*, DeviceOp, uint64_t, uint8_t*, uint32_t, uint32_t* done) {
        *done = 0;
        return true;
    },
    [](void*) {},
    [](void*, uint64_t* bytes) {
        *bytes = 0;
        return true;
    }};

TEST_F(DevicesTest, NbdAddressesAreCheckedBeforeAnythingStarts) {
    const std::string taken[] = {"nbd://host/box",          "nbd://host:10809/",
                                 "nbd://[::1]:9/",          "nbd://",
                                 "nbd://u:pw@host/x",       "nbd+unix:///?socket=/run/mcu.sock",
                                 "nbd+unix:///box?socket=s"};
    for (const std::string& target : taken) {
        std::string error;
        // Without NBD support a well-formed address is refused for that reason alone.
        EXPECT_EQ(platform::mapDevice("DSK1:", target, &error), bool(FRONTPANEL_NBD))
            << target << ": " << error;
    }
    struct Case {
        std::string target, why;
    };
    const Case refused[] = {
        {"nbd://host:99999/", "port"},
        {"nbd://host:/", "port"},
        {"nbd://host:x1/", "port"},
        {"nbd://ho%20st:0/", "port"},
        {"nbd://h{o}st/", "host name"},
        {"nbd://[::1/", "IPv6"},
        {"nbd://host/box?socket=/s", "no ?query"},
        {"nbd://host/box#top", "fragment"},
        {"nbd://host/a box", "blanks"},
        {"nbd+unix:///box", "socket=PATH"},
        {"nbd+unix:///box?socket=", "socket=PATH"},
        {"nbd+unix:///?socket=/s&tls=on", "socket=PATH"},
        {"nbd+unix://host/?socket=/s", "names no host"},
    };
    for (const Case& c : refused) {
        std::string error;
        EXPECT_FALSE(platform::mapDevice("DSK2:", c.target, &error)) << c.target;
        EXPECT_NE(error.find("not a usable NBD address"), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.target << ": " << error;
    }
}

TEST(ShownTarget, HidesTheUserPartAndPasswordsAndEscapesControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"nbd://admin:s3cret@host:10809/box", "nbd://***@host:10809/box"},
        {"nbd://me@[::1]/", "nbd://***@[::1]/"},
        {"nbd://host/box@2", "nbd://host/box@2"},
        {"nbd+unix:///?socket=/a@b", "nbd+unix:///?socket=/a@b"},
        {"nbd+unix:///?socket=/s&password=s3cret", "nbd+unix:///?socket=/s&password=***"},
        {"nbd://u:p@host/?PassWord=s3cret;tls=on", "nbd://***@host/?PassWord=***;tls=on"},
        {"nbd://host/?password=", "nbd://host/?password=***"},
        {"not expected: nbd://h/?password=s3cret x", "not expected: nbd://h/?password=*** x"},
        {"/tmp/password=x", "/tmp/password=x"},
        {"/dev/sdb", "/dev/sdb"},
        {"./we@ird:1", "./we@ird:1"},
        {"back\\slash", "back\\\\slash"},
        {"a\x1b[31mred\tb\n", "a\\x1b[31mred\\tb\\n"},
        {"e\x1b"
         "[2J\x7f\xc2\x9b\xff",
         "e\\x1b[2J\\x7f\\xc2\\x9b\\xff"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [target, shown] : cases) EXPECT_EQ(platform::shownTarget(target), shown);
}

TEST_F(DevicesTest, PathBackendStaysLastWhateverTheRegistrationOrder) {
    // A bare word is a file name to the path backend; placed first it would swallow "order" as
    // it would "sim".
    orderOpens = 0;
    platform::registerDeviceBackend(platform::pathDeviceBackend());
    platform::registerDeviceBackend(&kOrderBackend);
    platform::registerDeviceBackend(&kOrderBackend);
    platform::mapDevice("DSK1:", "order");
    EXPECT_NE(open("DSK1:"), nullptr);
    EXPECT_EQ(orderOpens, 1);
}

// ---- requests: sectors, lengths and the caller's buffer ----

TEST_F(DevicesTest, RequestMovesNoMoreThanTheSectorsOrTheBufferAllow) {
    auto medium = testsupport::createMemoryDevice("m", 700);
    medium->bytes = pattern(medium->bytes.size(), 1);
    platform::mapDevice("DSK1:", "mem:m");
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);

    // Ten sectors asked, a 12-byte buffer given: the buffer bounds the transfer (ASan sees any
    // byte beyond it).
    std::vector<uint8_t> small(12);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 10, small.data(), 12);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, 12u);
    EXPECT_EQ(small, slice(medium->bytes, kMailbox * kSector, 12));

    // One sector asked, a larger buffer given: one sector moves, the rest stays.
    std::vector<uint8_t> large(2 * kSector, 0xEE);
    t = transfer(device, DeviceOp::read, kMailbox, 1, large.data(), uint32_t(large.size()));
    EXPECT_EQ(t.bytes, kSector);
    EXPECT_EQ(slice(large, 0, kSector), slice(medium->bytes, kMailbox * kSector, kSector));
    EXPECT_EQ(large[kSector], 0xEE);

    // Writes land at the start sector's byte offset.
    std::vector<uint8_t> packet = pattern(kSector, 9);
    t = transfer(device, DeviceOp::write, kSignature, 1, packet.data(), kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(slice(medium->bytes, kSignature * kSector, kSector), packet);

    // Past the medium's end: short, nothing invented.
    t = transfer(device, DeviceOp::read, 699, 10, large.data(), 2 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, kSector);
    EXPECT_FALSE(transfer(nullptr, DeviceOp::read, 0, 1, large.data(), kSector).ok);
}

// ---- the memory device's faults ----

TEST_F(DevicesTest, MemoryDeviceFailsTheNextReadsAndWrites) {
    auto medium = testsupport::createMemoryDevice("m", 700);
    platform::mapDevice("DSK1:", "mem:m");
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> buffer = pattern(kSector, 3);
    {
        std::lock_guard lock(medium->mutex);
        medium->failReads = 2;
        medium->failWrites = 1;
    }
    EXPECT_FALSE(transfer(device, DeviceOp::write, kMailbox, 1, buffer.data(), kSector).ok);
    EXPECT_EQ(medium->bytes[kMailbox * kSector], 0) << "a failed write changes nothing";
    EXPECT_TRUE(medium->writes.empty());
    EXPECT_TRUE(transfer(device, DeviceOp::write, kMailbox, 1, buffer.data(), kSector).ok);
    ASSERT_EQ(medium->writes.size(), 1u);
    EXPECT_EQ(medium->writes[0], buffer);

    std::vector<uint8_t> in(kSector);
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 1, in.data(), kSector).ok);
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 1, in.data(), kSector).ok);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 1, in.data(), kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, kSector);
    EXPECT_EQ(in, buffer);
}

TEST_F(DevicesTest, MemoryDeviceShortTransferMovesOnlyWhatItReports) {
    auto medium = testsupport::createMemoryDevice("m", 700);
    medium->bytes = pattern(medium->bytes.size(), 5);
    platform::mapDevice("DSK1:", "mem:m");
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    medium->shortBy = 1;

    std::vector<uint8_t> frame(10 * kSector, 0xEE);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, 10 * kSector - 1);
    EXPECT_EQ(frame.back(), 0xEE);
    t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_EQ(t.bytes, 10 * kSector) << "the fault lasts one transfer";
}

TEST_F(DevicesTest, MemoryDeviceVanishesAndComesBack) {
    auto medium = testsupport::createMemoryDevice("m", 700);
    platform::mapDevice("DSK1:", "mem:m");
    platform::mapDevice("DSK2:", "mem:m");
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> buffer(kSector, 7);

    medium->vanished = true;
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 1, buffer.data(), kSector).ok);
    EXPECT_FALSE(transfer(device, DeviceOp::write, kMailbox, 1, buffer.data(), kSector).ok);
    EXPECT_EQ(open("DSK2:"), nullptr);
    close(device);
    EXPECT_EQ(open("DSK1:"), nullptr);

    medium->vanished = false;
    device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(transfer(device, DeviceOp::write, kMailbox, 1, buffer.data(), kSector).ok);
    EXPECT_EQ(medium->opens, 2);
}

// ---- image files ----

TEST_F(DevicesTest, ImageFileRoundTripAndShortReadAtItsEnd) {
    std::string image = testsupport::makeTempDir("devices") + "/mailbox.img";
    // Sector 629 whole, then 100 bytes of sector 630.
    std::vector<uint8_t> original = pattern(630 * kSector + 100, 11);
    writeFile(image, original);
    platform::mapDevice("DSK1:", image);
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    uint64_t size = 0;
    EXPECT_TRUE(platform::deviceSize(device, &size));
    EXPECT_EQ(size, original.size());

    std::vector<uint8_t> packet = pattern(kSector, 42);
    EXPECT_TRUE(transfer(device, DeviceOp::write, kSignature, 1, packet.data(), kSector).ok);

    std::vector<uint8_t> frame(10 * kSector, 0xEE);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, kSector + 100);
    EXPECT_EQ(slice(frame, 0, kSector + 100), slice(original, kMailbox * kSector, kSector + 100));
    EXPECT_EQ(frame[kSector + 100], 0xEE);

    t = transfer(device, DeviceOp::read, 640, 1, frame.data(), kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, 0u);

    // An image is a disk of its size: writes past its end fail and never make it longer.
    EXPECT_FALSE(transfer(device, DeviceOp::write, 640, 1, packet.data(), kSector).ok);
    t = transfer(device, DeviceOp::write, 630, 1, packet.data(), kSector);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.bytes, 100u) << "what fits is written, as on a disk";

    close(device);
    std::vector<uint8_t> expected = original;
    std::copy(packet.begin(), packet.begin() + 100, expected.begin() + 630 * kSector);
    std::copy(packet.begin(), packet.end(), expected.begin() + kSignature * kSector);
    EXPECT_EQ(readFile(image), expected);
}

TEST_F(DevicesTest, PathBackendRefusesWhatIsNoDiskWithAReason) {
    std::string dir = testsupport::makeTempDir("devices");
    struct Case {
        std::string target;
        std::string reason;
    } cases[] = {
        {dir + "/missing.img", "No such file or directory"},
        {dir, "neither a block device nor a regular file"},
        {"/dev/null", "neither a block device nor a regular file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::pathDeviceBackend()->open(c.target, &error), nullptr) << c.target;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.target << ": " << error;
    }
}

// ---- a real block device: a loop device with 4096-byte sectors ----

std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, pipe)) out += line;
        if (pclose(pipe) != 0) out.clear();
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

class LoopDeviceTest : public DevicesTest {
  protected:
    void SetUp() override {
        DevicesTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        if (runCommand("command -v losetup").empty()) GTEST_SKIP() << "losetup is not installed";
        image_ = testsupport::makeTempDir("loop") + "/mailbox.img";
        original_ = pattern(1 << 20, 23);
        writeFile(image_, original_);
        loop_ = runCommand("losetup --find --show --sector-size 4096 " + image_ + " 2>/dev/null");
        if (loop_.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
        platform::mapDevice("DSK1:", loop_);
        platform::mapDevice("DSK2:", loop_);
    }
    void TearDown() override {
        DevicesTest::TearDown();
        detach();
    }
    void detach() {
        if (!loop_.empty()) runCommand("losetup -d " + loop_);
        loop_.clear();
    }

    std::string image_;
    std::string loop_;
    std::vector<uint8_t> original_;
};

TEST_F(LoopDeviceTest, SecondExclusiveOpenIsBusy) {
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    uint64_t size = 0;
    EXPECT_TRUE(platform::deviceSize(device, &size));
    EXPECT_EQ(size, original_.size());
    EXPECT_EQ(open("DSK2:"), nullptr);
    std::string error;
    EXPECT_EQ(platform::pathDeviceBackend()->open(loop_, &error), nullptr);
    EXPECT_NE(error.find(std::strerror(EBUSY)), std::string::npos) << error;
}

TEST_F(LoopDeviceTest, UnalignedSectorsLandAtTheirBytes) {
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);

    // 629 * 512 lies 2560 bytes into a 4096-byte block: the read spans two blocks.
    std::vector<uint8_t> frame(10 * kSector);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, 10 * kSector);
    EXPECT_EQ(frame, slice(original_, kMailbox * kSector, 10 * kSector));

    std::vector<uint8_t> packet = pattern(kSector, 77);
    std::vector<uint8_t> signature = pattern(kSector, 99);
    t = transfer(device, DeviceOp::write, kMailbox, 1, packet.data(), kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, kSector);
    EXPECT_TRUE(transfer(device, DeviceOp::write, kSignature, 1, signature.data(), kSector).ok);
    close(device);
    detach();

    std::vector<uint8_t> expected = original_;
    std::copy(packet.begin(), packet.end(), expected.begin() + kMailbox * kSector);
    std::copy(signature.begin(), signature.end(), expected.begin() + kSignature * kSector);
    EXPECT_EQ(readFile(image_), expected) << "only the two sectors written may change";
}

TEST_F(LoopDeviceTest, ReadsSeeDataChangedBehindTheDevice) {
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> sector(kSector);
    ASSERT_TRUE(transfer(device, DeviceOp::read, kMailbox, 1, sector.data(), kSector).ok);

    // The MCU's side writes the medium; a cached block device would still show the old bytes.
    std::vector<uint8_t> fresh = pattern(kSector, 200);
    int fd = ::open(image_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, fresh.data(), kSector, kMailbox * kSector), ssize_t(kSector));
    ::close(fd);

    ASSERT_TRUE(transfer(device, DeviceOp::read, kMailbox, 1, sector.data(), kSector).ok);
    EXPECT_EQ(sector, fresh);
}

// ---- NBD, against nbdkit's memory plugin on a Unix socket ----

class NbdDeviceTest : public DevicesTest {
  protected:
    void SetUp() override {
        DevicesTest::SetUp();
        if (!FRONTPANEL_NBD) GTEST_SKIP() << "built without NBD support";
        if (runCommand("command -v nbdkit").empty()) GTEST_SKIP() << "nbdkit is not installed";
        socket_ = testsupport::makeTempDir("nbd") + "/nbd.sock";
        uri_ = "nbd+unix:///?socket=" + socket_;
        startServer({"memory", "1M"});
    }
    void TearDown() override {
        DevicesTest::TearDown();
        stopServer();
    }
    void startServer(std::vector<std::string> args) {
        // nbdkit writes its pid file once it is ready to serve.
        std::string pidFile = socket_ + ".pid";
        unlink(socket_.c_str());
        unlink(pidFile.c_str());
        args.insert(args.begin(), {"nbdkit", "--unix", socket_, "--foreground", "-P", pidFile});
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        server_ = fork();
        if (server_ == 0) {
            execvp("nbdkit", argv.data());
            _exit(127);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !readFile(pidFile).empty(); }))
            << "nbdkit did not come up";
    }
    void stopServer() {
        if (server_ <= 0) return;
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        server_ = 0;
    }

    std::string socket_;
    std::string uri_;
    pid_t server_ = 0;
};

TEST_F(NbdDeviceTest, RoundTripThenServerLostThenReopened) {
    platform::mapDevice("DSK1:", uri_);
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> packet = pattern(kSector, 31);
    EXPECT_TRUE(transfer(device, DeviceOp::write, kMailbox, 1, packet.data(), kSector).ok);
    std::vector<uint8_t> frame(10 * kSector);
    Transfer t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.bytes, 10 * kSector);
    EXPECT_EQ(slice(frame, 0, kSector), packet);

    stopServer();
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector).ok);
    EXPECT_FALSE(transfer(device, DeviceOp::write, kMailbox, 1, packet.data(), kSector).ok);
    close(device);
    // The killed server left its socket behind; the reason is told without libnbd's names.
    std::string reason;
    EXPECT_EQ(platform::openDevice("DSK1:", &reason), nullptr) << "no server to reach";
    EXPECT_EQ(reason, "the NBD server cannot be reached: Connection refused");

    startServer({"memory", "1M"});
    device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    uint64_t size = 0;
    EXPECT_TRUE(platform::deviceSize(device, &size));
    EXPECT_EQ(size, 1u << 20);
    t = transfer(device, DeviceOp::read, kMailbox, 10, frame.data(), 10 * kSector);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(frame, std::vector<uint8_t>(10 * kSector)) << "a fresh server's memory is zero";
}

TEST_F(NbdDeviceTest, UrisAskingForTlsAreNotOpened) {
    const std::string refused[] = {
        uri_ + "&tls-psk-file=/etc/passwd",
        uri_ + "&tls-certificates=/etc",
    };
    for (const std::string& target : refused) {
        EXPECT_FALSE(platform::mapDevice("DSK1:", target)) << target;
        EXPECT_EQ(open("DSK1:"), nullptr) << target;
    }
}

TEST_F(NbdDeviceTest, ServerWithLargerBlocksStillTakesOneSector) {
    stopServer();
    startServer({"--filter=blocksize-policy", "memory", "1M", "blocksize-minimum=4096",
                 "blocksize-preferred=4096", "blocksize-error-policy=error"});
    platform::mapDevice("DSK1:", uri_);
    platform::Device* device = open("DSK1:");
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> first = pattern(kSector, 1), second = pattern(kSector, 2);
    ASSERT_TRUE(transfer(device, DeviceOp::write, kMailbox, 1, first.data(), kSector).ok);
    ASSERT_TRUE(transfer(device, DeviceOp::write, kMailbox + 1, 1, second.data(), kSector).ok);
    std::vector<uint8_t> both(2 * kSector);
    ASSERT_TRUE(transfer(device, DeviceOp::read, kMailbox, 2, both.data(), 2 * kSector).ok);
    EXPECT_EQ(slice(both, 0, kSector), first);
    EXPECT_EQ(slice(both, kSector, kSector), second) << "the second write kept the first";
}

TEST_F(NbdDeviceTest, SilentServerTimesOutInsteadOfHanging) {
    // A listener that never answers the handshake, as a hung host would.
    std::string silent = socket_ + ".silent";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    platform::mapDevice("DSK1:", "nbd+unix:///?socket=" + silent);
    EXPECT_EQ(open("DSK1:"), nullptr);
    ::close(fd);

    // The same for a server that stops answering after the connection is made.
    platform::mapDevice("DSK2:", uri_);
    platform::Device* device = open("DSK2:");
    ASSERT_NE(device, nullptr);
    kill(server_, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(server_, &status, WUNTRACED), server_); // stopped, not merely signalled
    std::vector<uint8_t> sector(kSector);
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 1, sector.data(), kSector).ok);
    kill(server_, SIGCONT);
    EXPECT_FALSE(transfer(device, DeviceOp::read, kMailbox, 1, sector.data(), kSector).ok)
        << "a handle that timed out is dead";
}

} // namespace
