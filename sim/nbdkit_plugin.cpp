// The simulator as a process of its own: an nbdkit plugin that serves the mailbox (with the radio
// behind it) as a 1 MiB export of 512-byte blocks.
//
//   nbdkit --unix SOCKET --foreground frontpanel-sim [KEY=VALUE]...   (installed)
//
// The panel reaches it with --device DSK1:=nbd+unix:///?socket=SOCKET. Every connection reaches
// the same simulator, so a panel that reconnects carries on where it was. The radio and the
// outage (drop-after) keep the plugin's clock: its own steady time, or a panel's simulated time
// once that panel tells it through the control socket (sim/control.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include "platform/clock.h"
#include "sim/control.h"
#include "sim/radio.h"
#include "sim/sim.h"

namespace {

constexpr uint32_t kBlockBytes = platform::kDeviceSectorBytes;
constexpr uint32_t kMaxRequestBytes = 64 * 1024;
constexpr uint64_t kMailboxOffset = sim::kMailboxSector * uint64_t(kBlockBytes);

struct Config {
    unsigned variant = 1;
    std::string logPath;
    std::string controlPath;
    bool animate = false;
    unsigned failReads = 0; // percent of requests
    unsigned failWrites = 0;
    unsigned dropAfter = 0; // seconds after start
    unsigned dropFor = 0;   // seconds; 0 = no drop
    unsigned seed = 0;
    bool seeded = false;
};

// Requests of all connections take turns (the thread model below), so this needs no lock.
struct Served {
    Config config;
    void* device = nullptr;
    sim::Simulator* simulator = nullptr;
    FILE* log = nullptr;
    std::minstd_rand random;
};

Served served;

int parsePercent(const char* key, const char* value, unsigned* out) {
    if (nbdkit_parse_unsigned(key, value, out) == -1) return -1;
    if (*out > 100) {
        nbdkit_error("%s must be a percentage from 0 to 100, got %s", key, value);
        return -1;
    }
    return 0;
}

int simConfig(const char* key, const char* value) {
    Config& c = served.config;
    std::string k = key;
    if (k == "variant") {
        if (nbdkit_parse_unsigned(key, value, &c.variant) == -1) return -1;
        if (c.variant != 1 && c.variant != 2) {
            nbdkit_error("variant must be 1 or 2, got %s", value);
            return -1;
        }
        return 0;
    }
    if (k == "log") {
        c.logPath = value;
        return 0;
    }
    if (k == "control") {
        c.controlPath = value;
        return 0;
    }
    if (k == "animate") {
        int on = nbdkit_parse_bool(value);
        if (on == -1) return -1;
        c.animate = on != 0;
        return 0;
    }
    if (k == "fail-reads") return parsePercent(key, value, &c.failReads);
    if (k == "fail-writes") return parsePercent(key, value, &c.failWrites);
    if (k == "drop-after") return nbdkit_parse_unsigned(key, value, &c.dropAfter);
    if (k == "drop-for") return nbdkit_parse_unsigned(key, value, &c.dropFor);
    if (k == "seed") {
        c.seeded = true;
        return nbdkit_parse_unsigned(key, value, &c.seed);
    }
    nbdkit_error("unknown parameter '%s' (see --help)", key);
    return -1;
}

int simConfigComplete() {
    Config& c = served.config;
    if (c.dropAfter != 0 && c.dropFor == 0) {
        nbdkit_error("drop-after needs drop-for (how many seconds to stay away)");
        return -1;
    }
    std::string error;
    if (!c.controlPath.empty() && !sim::openControlSocket(c.controlPath, &error)) {
        nbdkit_error("%s", error.c_str());
        return -1;
    }
    return 0;
}

int simGetReady() {
    Config& c = served.config;
    std::string target = c.variant == 2 ? "sim:v2" : "sim";
    // Before the radio is made: it reads no other clock.
    platform::useClock(sim::servedClock());
    sim::Simulator* simulator = sim::simulatorFor(target);
    served.simulator = simulator;
    if (c.animate) sim::attachRadio(simulator, true);
    std::string error;
    served.device = sim::simDeviceBackend()->open(target, &error);
    if (!served.device) {
        nbdkit_error("%s", error.c_str());
        return -1;
    }
    if (!c.logPath.empty()) {
        served.log = std::fopen(c.logPath.c_str(), "a");
        if (!served.log) {
            nbdkit_error("log %s: %s", c.logPath.c_str(), std::strerror(errno));
            return -1;
        }
    }
    served.random.seed(c.seeded ? c.seed : std::random_device{}());
    sim::servedClock().restart();
    return 0;
}

// Threads do not survive nbdkit's fork into the background, so the control thread starts after it.
int simAfterFork() {
    std::string error;
    if (sim::startControlThread(served.simulator, &error)) return 0;
    nbdkit_error("%s", error.c_str());
    return -1;
}

void simUnload() {
    sim::closeControl();
    if (served.device) sim::simDeviceBackend()->close(served.device);
    served.device = nullptr;
    if (served.log) std::fclose(served.log);
    served.log = nullptr;
}

bool droppedOff() {
    const Config& c = served.config;
    if (c.dropFor == 0) return false;
    const uint64_t since = platform::nowMs(); // 0 at start or reset
    return since >= c.dropAfter * uint64_t(1000) &&
           since < (c.dropAfter + uint64_t(c.dropFor)) * 1000;
}

void* simOpen(int readonly) {
    if (droppedOff()) {
        nbdkit_error("the simulated MCU has dropped off");
        return nullptr;
    }
    return &served;
}

int64_t simGetSize(void*) {
    return int64_t(sim::kSimMediumBytes);
}

int simBlockSize(void*, uint32_t* minimum, uint32_t* preferred, uint32_t* maximum) {
    *minimum = kBlockBytes;
    *preferred = kBlockBytes;
    *maximum = kMaxRequestBytes;
    return 0;
}

int simCanWrite(void*) {
    return 1;
}

// Whether this request is lost to an outage or an injected fault.
bool faulted(unsigned percent, const char* what) {
    if (droppedOff()) {
        nbdkit_error("the simulated MCU has dropped off");
        return true;
    }
    if (percent == 0 || served.random() % 100 >= percent) return false;
    nbdkit_error("injected %s failure", what);
    return true;
}

void logPacket(const uint8_t* bytes) {
    if (!served.log) return;
    for (size_t i = 0; i < sim::Packet{}.size(); i++)
        std::fprintf(served.log, i ? " %02X" : "%02X", bytes[i]);
    std::fputc('\n', served.log);
    std::fflush(served.log);
}

int transfer(platform::DeviceOp op, uint8_t* buffer, uint32_t count, uint64_t offset) {
    uint32_t done = 0;
    if (!sim::simDeviceBackend()->transfer(served.device, op, offset, buffer, count, &done)) {
        nbdkit_error("the mailbox takes whole %u-byte blocks only", kBlockBytes);
        nbdkit_set_error(EINVAL);
        return -1;
    }
    return 0;
}

int simPread(void*, void* buffer, uint32_t count, uint64_t offset, uint32_t) {
    if (faulted(served.config.failReads, "read")) {
        nbdkit_set_error(EIO);
        return -1;
    }
    return transfer(platform::DeviceOp::read, static_cast<uint8_t*>(buffer), count, offset);
}

int simPwrite(void*, const void* buffer, uint32_t count, uint64_t offset, uint32_t) {
    if (faulted(served.config.failWrites, "write")) {
        nbdkit_set_error(EIO);
        return -1;
    }
    // The simulator only reads what a write carries.
    auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));
    if (transfer(platform::DeviceOp::write, bytes, count, offset) == -1) return -1;
    if (offset == kMailboxOffset) logPacket(bytes);
    return 0;
}

nbdkit_plugin makePlugin() {
    nbdkit_plugin p{};
    p.name = "frontpanel-sim";
    p.longname = "frontpanel MCU simulator";
    p.version = FRONTPANEL_VERSION;
    p.description = "The MCU mailbox with a small radio behind it";
    p.unload = simUnload;
    p.config = simConfig;
    p.config_complete = simConfigComplete;
    // Fits 80 columns, as nbdkit --help shows it.
    p.config_help =
        "variant=1|2            Signature DARVENT0001 (default) or DARVENT0002.\n"
        "log=PATH               Append every packet received, one line of hex bytes each.\n"
        "control=SOCKET         Serve the control channel (mcu EVENT, lcd-load, time,\n"
        "                       reset) on this Unix socket; its folder must be private\n"
        "                       (mode 0700).\n"
        "animate=true           Change the LCD on every frame read (load tests).\n"
        "fail-reads=PERCENT     Fail this share of reads with EIO.\n"
        "fail-writes=PERCENT    Fail this share of writes with EIO.\n"
        "drop-after=SECONDS     Drop off this long after start: every request fails and\n"
        "drop-for=SECONDS       new connections are refused for drop-for seconds.\n"
        "seed=N                 Seed for the injected faults.";
    p.open = simOpen;
    p.get_size = simGetSize;
    p.can_write = simCanWrite;
    p.pread = simPread;
    p.pwrite = simPwrite;
    p.get_ready = simGetReady;
    p.after_fork = simAfterFork;
    p.block_size = simBlockSize;
    return p;
}

nbdkit_plugin plugin = makePlugin();

} // namespace

#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS
NBDKIT_REGISTER_PLUGIN(plugin)
